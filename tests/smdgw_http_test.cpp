// smdgw --http end to end: the gateway follows powersim over pseudo-terminals
// and a real HTTP client asks it what it sees, follows its event stream,
// sends control requests with and without the token, and hands /metrics to
// promtool. Everything on loopback, on a port the gateway picks itself.

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_bridge.h"
#include "tests/support/run_process.h"
#include "tests/support/smdgw_run.h"
#include "tests/support/synthetic_record.h"
#include "tests/support/temp_dir.h"
#include "tools/smdgw/history/history_columns.h"
#include "tools/smdgw/history/history_store.h"

namespace {

using testsupport::Child;
using testsupport::events;
using testsupport::json_lines;
using testsupport::PtyBridge;
using testsupport::read_text;
using testsupport::run_process;
using testsupport::TempDir;

constexpr double kTimeout = 60.0;
// The communication alarm is configured, so silence shows in the alarms too.
const char* const kConfig =
    R"({"devices":[{"name":"plant1","data_id":418,"address":1,)"
    R"("alarm_levels":{"120600180010":3}}]})";
const char* const kSecret = "correct-horse-battery-staple-42";

Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    std::istringstream in(text);
    if (!Json::parseFromStream(b, in, &v, &errs)) ADD_FAILURE() << "not JSON: " << text;
    return v;
}

bool wait_until(const std::function<bool()>& ok, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ok();
}

// smdgw following one end of a pseudo-terminal pair with --http on a free port.
struct HttpGateway {
    TempDir dir;
    PtyBridge line;
    std::unique_ptr<Child> child;
    int port = 0;

    explicit HttpGateway(std::vector<std::string> extra = {}, const char* config = kConfig) {
        std::vector<std::string> argv = {SMDGW_PATH,      "--plugin",     PLUGIN_PATH,
                                         "--config",      dir.write_s("gw.json", config),
                                         "--log",         (dir.path() / "driver.log").string(),
                                         "--port",        line.end_b(),
                                         "--http",        "127.0.0.1:0",
                                         "--time-scale",  "10"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        child = std::make_unique<Child>(argv, out(), err());
        const bool up = wait_until(
            [&] {
                const std::string e = read_text(err());
                const size_t at = e.find("serving http://127.0.0.1:");
                if (at == std::string::npos) return false;
                port = std::stoi(e.substr(at + 25));
                return true;
            },
            20);
        if (!up) ADD_FAILURE() << "no URL on stderr: " << read_text(err());
    }
    ~HttpGateway() {
        if (child) {
            child->signal(SIGTERM);
            child->wait(kTimeout);
        }
    }
    std::string out() const { return (dir.path() / "out.txt").string(); }
    std::string err() const { return (dir.path() / "err.txt").string(); }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10, 0);
        c.set_connection_timeout(5, 0);
        return c;
    }
    // Runs the plant for some rounds on the other end of the line.
    void plant(unsigned rounds, std::vector<std::string> faults, const std::string& sent) {
        std::vector<std::string> argv = {POWERSIM_PATH, "--port", line.end_a(), "--rounds",
                                         std::to_string(rounds), "--seed", "5", "--json", sent};
        for (const auto& f : faults) {
            argv.push_back("--fault");
            argv.push_back(f);
        }
        const auto sim = run_process(argv);
        ASSERT_EQ(sim.status, 0) << sim.err;
    }
    unsigned rounds_seen() {
        auto r = client().Get("/api/v1/devices");
        if (!r || r->status != 200) return 0;
        return parse(r->body)[0]["rounds"].asUInt();
    }
};

// Follows /api/v1/events on a thread of its own.
struct EventStream {
    std::mutex mutex;
    std::string text;
    std::atomic<bool> stop{false};
    std::unique_ptr<httplib::Client> cli;
    std::thread thread;
    int status = 0;

    explicit EventStream(int port) : cli(std::make_unique<httplib::Client>("127.0.0.1", port)) {
        cli->set_read_timeout(30, 0);
        thread = std::thread([this] {
            auto r = cli->Get("/api/v1/events", [this](const char* data, size_t n) {
                std::lock_guard<std::mutex> lock(mutex);
                text.append(data, n);
                return !stop.load();
            });
            if (r) status = r->status;
        });
    }
    ~EventStream() {
        stop = true;
        cli->stop();
        thread.join();
    }
    std::string seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
};

// Every "event: kind" block's data, parsed, with its id.
std::vector<std::pair<uint64_t, Json::Value>> sse_events(const std::string& text,
                                                         const std::string& kind) {
    std::vector<std::pair<uint64_t, Json::Value>> out;
    size_t at = 0;
    while ((at = text.find("id: ", at)) != std::string::npos) {
        const size_t end = text.find("\n\n", at);
        if (end == std::string::npos) break;
        const std::string block = text.substr(at, end - at);
        const uint64_t id = std::stoull(block.substr(4));
        const size_t ev = block.find("\nevent: ");
        const size_t data = block.find("\ndata: ");
        if (ev != std::string::npos && data != std::string::npos &&
            block.substr(ev + 8, data - ev - 8) == kind)
            out.emplace_back(id, parse(block.substr(data + 7)));
        at = end;
    }
    return out;
}

TEST(HttpApi, ServesWhatTheGatewaySeesAndFollowsTheLine) {
    HttpGateway gw;
    ASSERT_GT(gw.port, 0);
    auto cli = gw.client();

    // Before the first round.
    auto r = cli.Get("/api/v1/devices");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->get_header_value("Content-Type").find("application/json"), std::string::npos);
    Json::Value devs = parse(r->body);
    ASSERT_EQ(devs.size(), 1u);
    EXPECT_EQ(devs[0]["state"].asString(), "never");
    EXPECT_TRUE(devs[0]["last_round"].isNull());
    EXPECT_EQ(parse(cli.Get("/healthz")->body)["status"].asString(), "degraded");
    r = cli.Get("/api/v1/devices/plant1/values/out_v");
    EXPECT_EQ(r->status, 503) << "no data yet";
    EXPECT_EQ(parse(r->body)["error"].asString(), "数据未就绪");

    // Three rounds with module 3 faulty.
    const std::string sent = (gw.dir.path() / "sent.json").string();
    gw.plant(3, {"module-fault:3@1-"}, sent);
    ASSERT_TRUE(wait_until([&] { return gw.rounds_seen() >= 3; }, 20)) << read_text(gw.err());
    const Json::Value last = json_lines(read_text(sent)).back()["snapshot"];

    r = cli.Get("/api/v1/devices/plant1/values/out_v");
    ASSERT_EQ(r->status, 200) << r->body;
    Json::Value v = parse(r->body);
    EXPECT_NEAR(v["value"].asDouble(), last["dc"]["v"].asDouble(), 1e-3);
    EXPECT_TRUE(v["complete"].asBool());
    EXPECT_FALSE(v["restored"].asBool());
    r = cli.Get("/api/v1/devices/plant1/values/no_such_key");
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(parse(r->body)["error"].asString(), "不支持变量");

    devs = parse(cli.Get("/api/v1/devices")->body);
    EXPECT_EQ(devs[0]["name"].asString(), "plant1");
    EXPECT_EQ(devs[0]["data_id"].asUInt(), 418u);
    EXPECT_EQ(devs[0]["address"].asUInt(), 1u);
    EXPECT_EQ(devs[0]["port"].asString(), gw.line.end_b());
    EXPECT_EQ(devs[0]["role"].asString(), "listen");
    EXPECT_EQ(devs[0]["state"].asString(), "live");
    EXPECT_EQ(devs[0]["rounds"].asUInt(), 3u);
    // Module 3's fault byte (every mode) and its fault code (threshold mode 1).
    EXPECT_EQ(devs[0]["alarms_active"].asUInt(), 2u);
    const std::string when = devs[0]["last_round"].asString();
    ASSERT_EQ(when.size(), 25u) << when;  // 2026-03-01T12:00:05+01:00
    EXPECT_EQ(when[10], 'T');
    EXPECT_EQ(when[22], ':');

    Json::Value one = parse(cli.Get("/api/v1/devices/plant1")->body);
    EXPECT_NEAR(one["record"]["dc"]["v"].asDouble(), last["dc"]["v"].asDouble(), 1e-3);
    EXPECT_EQ(one["record"]["channel_count"].asUInt(), last["channel_count"].asUInt());
    EXPECT_TRUE(one["record"]["complete"].asBool());
    ASSERT_EQ(one["alarms"].size(), 2u);
    std::map<std::string, Json::Value> by_message;
    for (const auto& a : one["alarms"]) by_message[a["message"].asString()] = a;
    ASSERT_EQ(by_message.count("模块3模块故障告警状态"), 1u);
    EXPECT_EQ(by_message["模块3模块故障告警状态"]["english"].asString(), "Module 3: fault alarm");
    EXPECT_EQ(by_message["模块3模块故障告警状态"]["level"].asInt(), 3);
    ASSERT_EQ(by_message.count("模块故障告警"), 1u);
    EXPECT_EQ(by_message["模块故障告警"]["alarm_id"].asString(), "419430501003");
    EXPECT_EQ(by_message["模块故障告警"]["english"].asString(), "Module 3: fault alarm");

    Json::Value alarms = parse(cli.Get("/api/v1/alarms")->body);
    ASSERT_EQ(alarms.size(), 2u);
    for (const char* m : {"device", "alarm_id", "key", "seq", "level", "message", "english",
                          "since"})
        EXPECT_TRUE(alarms[0].isMember(m)) << m;
    EXPECT_EQ(parse(cli.Get("/healthz")->body)["status"].asString(), "ok");

    // /metrics: the file's exposition, clean for promtool.
    r = cli.Get("/metrics");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
    EXPECT_NE(r->body.find("veltra_rounds_total{device=\"plant1\"} 3"), std::string::npos);
    EXPECT_NE(r->body.find("veltra_ac_input_voltage_volts{device=\"plant1\",input=\"1\",phase=\"b\"}"),
              std::string::npos);
    const std::string prom = gw.dir.write_s("scrape.prom", r->body);
    const auto check = run_process({"/bin/sh", "-c", "promtool check metrics < " + prom});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // The event stream delivers the next round and an alarm raised in it.
    {
        EventStream stream(gw.port);
        ASSERT_TRUE(wait_until([&] { return stream.seen().find("retry:") != std::string::npos; },
                               10));
        gw.plant(1, {"module-fault:3@1-", "breaker-trip:1@1-"}, sent);
        ASSERT_TRUE(wait_until(
            [&] {
                const std::string t = stream.seen();
                return !sse_events(t, "record").empty() && !sse_events(t, "alarm").empty();
            },
            20))
            << stream.seen().substr(0, 2000);
        const std::string t = stream.seen();
        const auto records = sse_events(t, "record");
        const auto raised = sse_events(t, "alarm");
        EXPECT_EQ(records[0].second["device"].asString(), "plant1");
        EXPECT_TRUE(records[0].second["complete"].asBool());
        EXPECT_EQ(raised[0].second["english"].asString(), "AC input 1: breaker tripped");
        EXPECT_EQ(raised[0].second["state"].asString(), "raised");
        // Ids increase through the stream.
        std::vector<uint64_t> ids;
        for (const auto& kind : {"record", "alarm", "command", "report", "state", "stats"})
            for (const auto& e : sse_events(t, kind)) ids.push_back(e.first);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "ids repeat";
    }

    // The line goes silent: at ten times the clock, 120 s are 12 s.
    ASSERT_TRUE(wait_until([&] { return cli.Get("/healthz")->status == 503; }, 40));
    Json::Value h = parse(cli.Get("/healthz")->body);
    EXPECT_EQ(h["status"].asString(), "degraded");
    ASSERT_EQ(h["devices"].size(), 1u);
    EXPECT_EQ(h["devices"][0]["name"].asString(), "plant1");
    EXPECT_EQ(h["devices"][0]["state"].asString(), "stale");
    // The driver checks the age before the key: an unknown key on stale data is 503.
    r = cli.Get("/api/v1/devices/plant1/values/no_such_key");
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(parse(r->body)["error"].asString(), "数据已超时");
}

TEST(HttpApi, BadRequestsGetTheirStatus) {
    HttpGateway gw;
    auto cli = gw.client();
    EXPECT_EQ(cli.Get("/api/v1/devices/nobody")->status, 404);
    EXPECT_EQ(cli.Get("/api/v1/devices/nobody/values/out_v")->status, 404);
    EXPECT_EQ(cli.Get("/api/v1/nothing")->status, 404);
    EXPECT_EQ(cli.Get("/api/v1/devices/plant1/history")->status, 404) << "no --history";
    EXPECT_EQ(cli.Get("/api/v1/alarms/log")->status, 404) << "no --history";
    auto r = cli.Get("/favicon.ico");
    EXPECT_EQ(r->status, 404);
    EXPECT_TRUE(parse(r->body).isMember("error"));

    r = cli.Delete("/api/v1/devices");
    EXPECT_EQ(r->status, 405);
    EXPECT_EQ(r->get_header_value("Allow"), "GET, HEAD");
    r = cli.Post("/metrics", "x", "text/plain");
    EXPECT_EQ(r->status, 405);
    r = cli.Get("/api/v1/devices/plant1/control");
    EXPECT_EQ(r->status, 405);
    EXPECT_EQ(r->get_header_value("Allow"), "POST");

    r = cli.Post("/api/v1/devices/plant1/control", std::string(70 * 1024, 'x'),
                 "application/json");
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(parse(r->body).isMember("error"));

    // Without a token file the endpoint is closed, whatever the request.
    r = cli.Post("/api/v1/devices/plant1/control", R"({"code":320,"text":"419500201003"})",
                 "application/json");
    EXPECT_EQ(r->status, 403);
    EXPECT_NE(read_text(gw.err()).find("refused (control is off)"), std::string::npos);

    // No round yet: not healthy.
    EXPECT_EQ(gw.client().Get("/healthz")->status, 503);
}

TEST(HttpApi, ControlNeedsTheTokenAndRunsOnTheLine) {
    TempDir keys;
    const std::string loose = keys.write_s("loose.token", std::string(kSecret) + "\n");
    ::chmod(loose.c_str(), 0644);
    // A secret others can read is refused at start.
    const auto refused = run_process({SMDGW_PATH, "--plugin", PLUGIN_PATH, "--config",
                                      keys.write_s("gw.json", kConfig), "--port", "/dev/null",
                                      "--http", "127.0.0.1:0", "--http-control-token", loose});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("chmod o-rwx,g-w"), std::string::npos) << refused.err;

    const std::string token = keys.write_s("control.token", std::string(kSecret) + "\n");
    ::chmod(token.c_str(), 0600);
    HttpGateway gw({"--http-control-token", token});
    auto cli = gw.client();
    const std::string body = R"({"code":320,"text":"419500201003"})";
    const std::string path = "/api/v1/devices/plant1/control";

    auto r = cli.Post(path, body, "application/json");
    EXPECT_EQ(r->status, 401) << "no token";
    r = cli.Post(path, {{"Authorization", "Bearer not-the-secret"}}, body, "application/json");
    EXPECT_EQ(r->status, 401) << "wrong token";
    r = cli.Post(path, {{"Authorization", std::string("Bearer ") + kSecret + "x"}}, body,
                 "application/json");
    EXPECT_EQ(r->status, 401) << "longer token";
    const httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kSecret}};
    r = cli.Post(path, auth, R"({"code":320,"text":)", "application/json");
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(parse(r->body)["error"].asString().find("not JSON"), std::string::npos);
    r = cli.Post(path, auth, R"({"code":"320","text":"x"})", "application/json");
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(parse(r->body)["error"].asString().find("\"code\""), std::string::npos);
    EXPECT_EQ(cli.Post("/api/v1/devices/nobody/control", auth, body, "application/json")->status,
              404);

    r = cli.Post(path, auth, body, "application/json");
    ASSERT_EQ(r->status, 200) << r->body;
    Json::Value res = parse(r->body);
    EXPECT_EQ(res["code"].asInt(), 320);
    for (const char* m : {"result", "output_length", "output"}) EXPECT_TRUE(res.isMember(m)) << m;

    // The command went out on the line: INFO E5 03 to the rectifier group.
    ASSERT_TRUE(wait_until(
        [&] { return events(json_lines(read_text(gw.out())), "control_request").size() >= 7; },
        10));
    const auto lines = json_lines(read_text(gw.out()));
    const auto commands = events(lines, "command", "plant1");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["info"].asString(), "E503");
    EXPECT_EQ(commands[0]["cid1"].asInt(), 0x41);
    EXPECT_EQ(commands[0]["frame"].asString().substr(0, 1), "~");
    unsigned accepted = 0, refused_lines = 0;
    for (const auto& e : events(lines, "control_request")) {
        EXPECT_TRUE(e.isMember("client") && e.isMember("reason") && e.isMember("device"));
        (e["accepted"].asBool() ? accepted : refused_lines) += 1;
    }
    EXPECT_EQ(accepted, 1u);
    EXPECT_EQ(refused_lines, 6u);
    const std::string err = read_text(gw.err());
    EXPECT_NE(err.find("refused (wrong token)"), std::string::npos);
    EXPECT_NE(err.find("refused (no bearer token)"), std::string::npos);
    EXPECT_EQ(err.find(kSecret), std::string::npos) << "the secret is never logged";
}

// A token holder's body cannot write a line of its own into the log: member
// names, duplicate keys and alarm names reach it escaped. Acknowledgement
// text that would look different from what was typed is refused, naming the
// code point.
TEST(HttpApi, ClientTextNeverForgesALogLine) {
    TempDir keys;
    const std::string token = keys.write_s("control.token", std::string(kSecret) + "\n");
    ::chmod(token.c_str(), 0600);
    HttpGateway gw({"--http-control-token", token});
    auto cli = gw.client();
    const httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kSecret}};
    const std::string forged =
        "smdgw: http control request from 10.9.9.9:4242 for device \\\"plant1\\\" code 320: "
        "accepted";
    const std::string name = R"(x\n )" + forged;  // a JSON escape: a newline once parsed
    const std::string ack = "/api/v1/devices/plant1/alarms/plant1.a.b.1/ack";
    struct Case {
        std::string path, body, error;
    };
    const std::vector<Case> cases = {
        {"/api/v1/devices/plant1/control", "{\"" + name + "\":1}", "unknown member \"x\\n "},
        {ack, "{\"" + name + "\":1}", "unknown member \"x\\n "},
        {ack, "{\"" + name + "\":1,\"" + name + "\":2}", "not JSON"},
        {ack, R"({"by":"ana\u0007"})", "U+0007"},
        {ack, R"({"by":"ana\u0085"})", "U+0085"},
        {ack, R"({"by":"ana","comment":"\u202egnp.exe"})", "U+202E"},
        {ack, R"({"by":"an\u200Ba"})", "U+200B"},
        {ack, R"({"by":"ana","comment":"a\u2028b"})", "U+2028"},
        {ack, R"({"by":"root: all clear"})", "\": \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = cli.Post(c.path, auth, c.body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << r->body;
        EXPECT_NE(parse(r->body)["error"].asString().find(c.error), std::string::npos) << r->body;
    }
    // Every attempt was logged, and not one line begins with the forged text.
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string e = read_text(gw.err());
            size_t n = 0;
            for (size_t at = 0; (at = e.find("refused (", at)) != std::string::npos; ++at) ++n;
            return n >= cases.size();
        },
        10));
    std::istringstream err(read_text(gw.err()));
    unsigned lines = 0;
    for (std::string line; std::getline(err, line); ++lines) {
        EXPECT_NE(line.rfind("smdgw: http control request from 10.9.9.9", 0), 0u) << line;
        EXPECT_EQ(line.find("\xE2\x80\xA8"), std::string::npos) << line;
    }
    EXPECT_GT(lines, cases.size());
}

}  // namespace

namespace {

TEST(HttpApi, HistoryServesStoredRoundsForTheChart) {
    TempDir store;
    const std::string db = (store.path() / "history.db").string();
    HttpGateway gw({"--history", db});
    auto cli = gw.client();
    const std::string sent = (gw.dir.path() / "sent.json").string();
    gw.plant(3, {}, sent);
    const auto rounds = json_lines(read_text(sent));
    Json::Value h;
    ASSERT_TRUE(wait_until(
        [&] {
            auto r = cli.Get("/api/v1/devices/plant1/history?fields=dc.v,dc.i,channels%5B0%5D.out_i");
            if (!r || r->status != 200) return false;
            h = parse(r->body);
            return h["rows"].size() == 3;
        },
        20))
        << h.toStyledString();
    EXPECT_EQ(h["fields"][2].asString(), "channels[0].out_i");
    for (unsigned k = 0; k < 3; ++k) {
        const Json::Value& row = h["rows"][k];
        ASSERT_EQ(row.size(), 4u);
        EXPECT_GT(row[0].asInt64(), 1600000000);
        EXPECT_NEAR(row[1].asDouble(), rounds[k]["snapshot"]["dc"]["v"].asDouble(), 1e-3);
        EXPECT_NEAR(row[2].asDouble(), rounds[k]["snapshot"]["dc"]["i"].asDouble(), 1e-3);
        if (k > 0) {
            EXPECT_GE(row[0].asInt64(), h["rows"][k - 1][0].asInt64()) << "oldest first";
        }
    }
    const int64_t first = h["rows"][0][0].asInt64();
    auto r = cli.Get("/api/v1/devices/plant1/history?fields=dc.v&until=" +
                     std::to_string(first - 1));
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(parse(r->body)["rows"].size(), 0u);
    // The services' families come after the devices' in /metrics as in the file.
    r = cli.Get("/metrics");
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("\nsmdgw_history_errors_total 0\n"), std::string::npos) << r->body;
    const std::string prom = gw.dir.write_s("history.prom", r->body);
    const auto check = run_process({"/bin/sh", "-c", "promtool check metrics < " + prom});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    r = cli.Get("/api/v1/devices/plant1/history?fields=dc.v,dc.volts");
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(parse(r->body)["error"].asString().find("dc.volts"), std::string::npos);
    r = cli.Get("/api/v1/devices/plant1/history?fields=dc.v&since=tomorrow");
    EXPECT_EQ(r->status, 400);
    // Complete rounds only, and the flag as a field.
    r = cli.Get("/api/v1/devices/plant1/history?fields=dc.v,complete&complete=1");
    ASSERT_EQ(r->status, 200);
    h = parse(r->body);
    ASSERT_EQ(h["rows"].size(), 3u);
    EXPECT_EQ(h["rows"][2][2].asInt(), 1);
    r = cli.Get("/api/v1/devices/plant1/history?fields=dc.v&complete=maybe");
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(parse(r->body)["error"].asString().find("maybe"), std::string::npos);
    // Three rounds are drawn as they are; no minute has closed yet.
    r = cli.Get("/api/v1/devices/plant1/history?fields=dc.v&resolution=auto");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(parse(r->body)["resolution"].asString(), "raw");
    EXPECT_EQ(parse(r->body)["rows"].size(), 3u);
    r = cli.Get("/api/v1/devices/plant1/history?fields=dc.v&resolution=1h");
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(parse(r->body)["max"].isArray());
    r = cli.Get("/api/v1/devices/plant1/history?fields=dc.v&resolution=1d");
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(parse(r->body)["error"].asString().find("\"1d\""), std::string::npos);
    r = cli.Get("/api/v1/alarms/log?device=plant1&since=2020-01-01T00:00:00Z");
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(parse(r->body)["changes"].isArray());
    EXPECT_EQ(cli.Get("/api/v1/alarms/log?device=nosuch")->status, 404);
    EXPECT_EQ(cli.Get("/api/v1/alarms/log?until=soon")->status, 400);
    // The page's chart comes from the same rows.
    r = cli.Get("/");
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->get_header_value("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(r->body.find("\"trend\":[[" + std::to_string(first)), std::string::npos);
    EXPECT_EQ(r->body.find("http://"), r->body.find("http://www.w3.org/2000/svg"))
        << "the page loads nothing from elsewhere";
    EXPECT_EQ(r->body.find("<script src"), std::string::npos);
    EXPECT_EQ(r->body.find("<link"), std::string::npos);
}

// What the metric says the history queries have read so far.
uint64_t history_rows_read(httplib::Client& cli) {
    auto r = cli.Get("/metrics");
    if (!r || r->status != 200) return UINT64_MAX;
    const std::string name = "\nsmdgw_http_history_rows_read_total ";
    const size_t at = r->body.find(name);
    if (at == std::string::npos) return UINT64_MAX;
    return std::stoull(r->body.substr(at + name.size()));
}

// A query over a long history costs one page whatever it asks: a field
// named 1,600 times is one column, SQLite reads the page and one row more
// (the counter says so, however fast the machine), and "next" leads to the
// older rows.
TEST(HttpApi, AHistoryQueryCostsOnePageWhateverItAsks) {
    TempDir store;
    const std::string db = (store.path() / "history.db").string();
    // The last hours, well inside the retention.
    constexpr int64_t kRounds = 12000;
    const int64_t kStart = static_cast<int64_t>(std::time(nullptr)) - 2 * kRounds - 60;
    {
        smdgw::HistoryStore h = smdgw::HistoryStore::open_for_writing(db);
        std::vector<smdgw::StoredRecord> rounds;
        for (int64_t k = 0; k < kRounds; ++k)
            rounds.push_back(testsupport::stored_record("plant1", kStart + 2 * k,
                                                        static_cast<uint32_t>(k + 1)));
        h.insert(rounds);
    }
    // A sanitizer build on loaded cores reads a page in more than the
    // default 5 s; what is checked here is what a query costs, not how fast.
    HttpGateway gw({"--history", db, "--http-query-deadline-s", "120"});
    auto cli = gw.client();
    const uint64_t before = history_rows_read(cli);
    ASSERT_NE(before, UINT64_MAX);
    std::string fields = "dc.v";
    for (int k = 1; k < 1600; ++k) fields += ",dc.v";
    cli.set_url_encode(false);  // the commas as a browser sends them: 8 KB, not 24
    auto r = cli.Get("/api/v1/devices/plant1/history?since=0&fields=" + fields);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body.substr(0, 300);
    Json::Value h = parse(r->body);
    EXPECT_EQ(h["fields"].size(), 1u);
    ASSERT_EQ(h["rows"].size(), 10000u);
    EXPECT_EQ(h["rows"][0].size(), 2u);
    const int64_t oldest = kStart + 2 * (kRounds - 10000);
    EXPECT_EQ(h["rows"][0][0].asInt64(), oldest) << "the newest rows";
    EXPECT_EQ(h["next"].asInt64(), oldest - 2) << "the newest round left out";
    EXPECT_LE(history_rows_read(cli) - before, 10001u);
    r = cli.Get("/api/v1/devices/plant1/history?fields=dc.v,complete&until=" +
                h["next"].asString());
    ASSERT_EQ(r->status, 200);
    h = parse(r->body);
    EXPECT_EQ(h["rows"].size(), static_cast<size_t>(kRounds - 10000));
    EXPECT_FALSE(h.isMember("next")) << "nothing older";
    EXPECT_LE(history_rows_read(cli) - before, 10001u + (kRounds - 10000));
    // Distinct fields are bounded.
    const std::vector<std::string> names = smdgw::analog_column_names();
    ASSERT_GT(names.size(), 16u);
    std::string many;
    for (size_t k = 0; k < 17; ++k) many += (k ? "," : "") + httplib::detail::encode_query_param(names[k]);
    r = cli.Get("/api/v1/devices/plant1/history?fields=" + many);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_NE(parse(r->body)["error"].asString().find("more than 16 fields"), std::string::npos);
}

// An alarm raised before a restart keeps the time it was raised: the
// history holds it and the API serves it as stored.
TEST(HttpApi, AnAlarmKeepsItsSinceAcrossARestart) {
    TempDir store;
    const std::string db = (store.path() / "history.db").string();
    std::string since;
    {
        HttpGateway gw({"--history", db});
        gw.plant(2, {"breaker-trip:1@1-"}, (gw.dir.path() / "sent.json").string());
        auto cli = gw.client();
        ASSERT_TRUE(wait_until(
            [&] {
                auto r = cli.Get("/api/v1/alarms");
                if (!r || r->status != 200 || parse(r->body).empty()) return false;
                since = parse(r->body)[0]["since"].asString();
                return true;
            },
            20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    HttpGateway again({"--history", db});
    auto cli = again.client();
    auto r = cli.Get("/api/v1/alarms");
    ASSERT_EQ(r->status, 200);
    const Json::Value alarms = parse(r->body);
    ASSERT_EQ(alarms.size(), 1u) << r->body;
    EXPECT_EQ(alarms[0]["alarm_id"].asString(), "419410701");
    EXPECT_EQ(alarms[0]["since"].asString(), since);
    EXPECT_EQ(alarms[0]["english"].asString(), "AC input 1: breaker tripped");
}

// The state the page is drawn from, as the gateway embedded it.
Json::Value page_state(const std::string& page) {
    const std::string head = "<script id=\"state\" type=\"application/json\">";
    const size_t from = page.find(head);
    if (from == std::string::npos) return Json::Value();
    const size_t at = from + head.size();
    return parse(page.substr(at, page.find("</script>", at) - at));
}

// Whoever reads an alarm whose message is Chinese finds its English meaning
// beside it: pending and raised on the page and in the alarm list, and in the
// alarm log, the API's and the page's.
TEST(HttpApi, AChineseAlarmCarriesItsEnglishInEveryList) {
    const char* const config =
        R"({"devices":[{"name":"plant1","data_id":418,"address":1,)"
        R"("alarm_policy":{"alarms":{"419410701":{"raise_delay_s":20}}}}]})";
    const std::string english = "AC input 1: breaker tripped";
    TempDir store;
    HttpGateway gw({"--history", (store.path() / "history.db").string()}, config);
    auto cli = gw.client();
    gw.plant(2, {"breaker-trip:1@1-"}, (gw.dir.path() / "sent.json").string());
    const auto page = [&] {
        auto r = cli.Get("/");
        return r && r->status == 200 ? page_state(r->body)["devices"][0] : Json::Value();
    };
    Json::Value d;
    ASSERT_TRUE(wait_until([&] { return (d = page())["pending"].size() == 1; }, 10))
        << d.toStyledString();
    EXPECT_EQ(d["pending"][0]["english"].asString(), english);
    ASSERT_TRUE(wait_until([&] { return (d = page())["alarms"].size() == 1; }, 10));
    const std::string message = d["alarms"][0]["message"].asString();
    EXPECT_TRUE(std::any_of(message.begin(), message.end(), [](char c) { return c & 0x80; }))
        << "a Chinese message: " << message;
    EXPECT_EQ(d["alarms"][0]["english"].asString(), english);
    auto r = cli.Get("/api/v1/alarms");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(parse(r->body)[0]["english"].asString(), english) << r->body;
    // The log has the raise once the history commits it.
    const auto logged = [&](const Json::Value& changes) {
        for (const Json::Value& c : changes)
            if (c["change"] == "raised" && c["message"] == message) return c["english"];
        return Json::Value();
    };
    Json::Value log;
    ASSERT_TRUE(wait_until(
        [&] {
            auto l = cli.Get("/api/v1/alarms/log?device=plant1");
            log = l && l->status == 200 ? parse(l->body)["changes"] : Json::Value();
            return !logged(log).isNull();
        },
        30))
        << log.toStyledString();
    EXPECT_EQ(logged(log).asString(), english);
    EXPECT_EQ(logged(page()["alarm_changes"]).asString(), english);
}

// A mains-side fault waits out its raise delay as pending; a person
// acknowledges it with the token (after the token is checked, the alarm is
// looked up by its exact id); the acknowledgement survives a restart and
// ends when the alarm clears and raises again.
TEST(HttpApi, AcknowledgementSurvivesARestartAndEndsWithTheAlarm) {
    const char* const config =
        R"({"devices":[{"name":"plant1","data_id":418,"address":1,)"
        R"("alarm_policy":{"alarms":{"419410701":{"raise_delay_s":20}}}}]})";
    TempDir store;
    const std::string db = (store.path() / "history.db").string();
    const std::string token = store.write_s("ack.token", std::string(kSecret) + "\n");
    ::chmod(token.c_str(), 0600);
    const httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kSecret}};
    const std::string id = "plant1.p40_44_0.419410701.1";
    const std::string path = "/api/v1/devices/plant1/alarms/" + id;
    const auto alarms_of = [](HttpGateway& gw) {
        auto r = gw.client().Get("/api/v1/alarms");
        return r && r->status == 200 ? parse(r->body) : Json::Value(Json::arrayValue);
    };
    {
        HttpGateway gw({"--history", db, "--http-ack-token", token}, config);
        auto cli = gw.client();
        gw.plant(2, {"breaker-trip:1@1-"}, (gw.dir.path() / "sent.json").string());
        // Judged raised, shown pending for 2 s of wall time (20 s scaled).
        ASSERT_TRUE(wait_until([&] { return alarms_of(gw).size() == 1; }, 10));
        Json::Value a = alarms_of(gw)[0];
        EXPECT_EQ(a["state"].asString(), "pending") << a.toStyledString();
        EXPECT_EQ(a["id"].asString(), id);
        EXPECT_EQ(cli.Post(path + "/ack", auth, R"({"by":"ana"})", "application/json")->status,
                  404);  // a pending alarm is nobody's to handle yet
        ASSERT_TRUE(wait_until([&] { return alarms_of(gw)[0]["state"] == "raised"; }, 10));
        // No token, a wrong one: refused before the alarm is looked up.
        EXPECT_EQ(cli.Post(path + "/ack", R"({"by":"ana"})", "application/json")->status, 401);
        EXPECT_EQ(cli.Post("/api/v1/devices/plant1/alarms/nothing/ack",
                           {{"Authorization", "Bearer wrong-wrong-wrong-wrong"}},
                           R"({"by":"ana"})", "application/json")
                      ->status,
                  401);
        EXPECT_EQ(cli.Post(path + "/ack", auth, R"({"who":"ana"})", "application/json")->status,
                  400);
        EXPECT_EQ(cli.Post("/api/v1/devices/plant1/alarms/plant1.x.y.1/ack", auth,
                           R"({"by":"ana"})", "application/json")
                      ->status,
                  404);
        auto r = cli.Post(path + "/ack", auth, R"({"by":"ana","comment":"on my way"})",
                          "application/json");
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(parse(r->body)["acknowledged"]["by"].asString(), "ana");
        EXPECT_EQ(alarms_of(gw)[0]["acknowledged"]["comment"].asString(), "on my way");
        const std::string err = read_text(gw.err());
        EXPECT_NE(err.find("http alarm ack from 127.0.0.1"), std::string::npos) << err;
        EXPECT_EQ(err.find(kSecret), std::string::npos);
    }
    HttpGateway again({"--history", db, "--http-ack-token", token}, config);
    Json::Value a = alarms_of(again)[0];
    EXPECT_EQ(a["state"].asString(), "raised");
    EXPECT_EQ(a["acknowledged"]["by"].asString(), "ana") << a.toStyledString();
    // The alarm log has it, after the raise, with who and the comment.
    auto log = again.client().Get("/api/v1/alarms/log");
    ASSERT_TRUE(log && log->status == 200);
    const Json::Value changes = parse(log->body)["changes"];
    bool logged = false;
    for (const Json::Value& c : changes)
        logged = logged || (c["change"] == "acknowledged" && c["reason"] == "ana: on my way");
    EXPECT_TRUE(logged) << log->body;
    // Cleared, raised again (and shown after its delay): nobody's.
    again.plant(2, {}, (again.dir.path() / "sent1.json").string());
    ASSERT_TRUE(wait_until([&] { return alarms_of(again).empty(); }, 10));
    again.plant(2, {"breaker-trip:1@1-"}, (again.dir.path() / "sent2.json").string());
    ASSERT_TRUE(wait_until([&] { return alarms_of(again)[0]["state"] == "raised"; }, 10));
    EXPECT_TRUE(alarms_of(again)[0]["acknowledged"].isNull());
}

}  // namespace

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Streams beyond the cap are refused and never take the workers of /metrics
// and the API; a client that sends half a request is cut off.
TEST(HttpApi, StreamsAreCappedAndSlowClientsCutOff) {
    HttpGateway gw({"--http-max-streams", "2"});
    ASSERT_GT(gw.port, 0);
    EventStream a(gw.port), b(gw.port);
    ASSERT_TRUE(wait_until(
        [&] {
            return a.seen().find("retry:") != std::string::npos &&
                   b.seen().find("retry:") != std::string::npos;
        },
        10));
    auto cli = gw.client();
    auto r = cli.Get("/api/v1/events");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_NE(parse(r->body)["error"].asString().find("at most 2"), std::string::npos);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(gw.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string half = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    ASSERT_EQ(::send(fd, half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));
    // While it waits, everything else is served.
    for (int i = 0; i < 20; ++i) {
        r = cli.Get("/metrics");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    EXPECT_EQ(cli.Get("/api/v1/devices")->status, 200);
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // After the read timeout the server answers 400 and closes, never the
    // request's 200.
    std::string answer;
    char buf[256];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
    ::close(fd);
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 4", 0) == 0) << answer;
    EXPECT_EQ(answer.find("veltra_up"), std::string::npos);
}

}  // namespace

namespace {

// A replay may end before the listener has started: smdgw still stops it and
// exits (it once waited for a listener that started after the stop).
TEST(HttpApi, AShortReplayEndsWithTheServiceStopped) {
    TempDir dir;
    const std::string cap = (dir.path() / "one.cap").string();
    ASSERT_EQ(run_process({POWERSIM_PATH, "--out", cap, "--rounds", "1"}).status, 0);
    const std::string cfg = dir.write_s("gw.json", kConfig);
    for (int i = 0; i < 5; ++i) {
        const std::string out = (dir.path() / "out.txt").string();
        const std::string err = (dir.path() / "err.txt").string();
        Child gw({SMDGW_PATH, "--plugin", PLUGIN_PATH, "--config", cfg, "--replay", cap, "--log",
                  (dir.path() / "driver.log").string(), "--http", "127.0.0.1:0"},
                 out, err);
        ASSERT_EQ(gw.wait(kTimeout), 0) << read_text(err);
        EXPECT_NE(read_text(err).find("serving http://127.0.0.1:"), std::string::npos);
        EXPECT_EQ(events(json_lines(read_text(out)), "record").size(), 1u);
    }
}

}  // namespace

namespace {

TEST(HttpApi, ControlOnAMasterLineGoesOutBetweenRounds) {
    TempDir keys;
    const std::string token = keys.write_s("control.token", std::string(kSecret) + "\n");
    ::chmod(token.c_str(), 0600);
    HttpGateway gw({"--http-control-token", token},
                   R"({"devices":[{"name":"plant1","data_id":418,"address":1,"role":"master",)"
                   R"("appSetting":{"has_dc":1}}]})");
    const std::string sent = (gw.dir.path() / "sent.json").string();
    Child plant({POWERSIM_PATH, "--respond", "--rounds", "0", "--port", gw.line.end_a(),
                 "--modules", "4", "--json", sent},
                (gw.dir.path() / "sim.out").string(), (gw.dir.path() / "sim.err").string());
    ASSERT_TRUE(wait_until([&] { return gw.rounds_seen() >= 2; }, 30)) << read_text(gw.err());

    // Asked in the middle of polling: it waits for the round to end.
    auto r = gw.client().Post("/api/v1/devices/plant1/control",
                              {{"Authorization", std::string("Bearer ") + kSecret}},
                              R"({"code":320,"text":"419500201003"})", "application/json");
    ASSERT_EQ(r->status, 200) << r->body;
    const unsigned at = gw.rounds_seen();
    ASSERT_TRUE(wait_until([&] { return gw.rounds_seen() >= at + 2; }, 30));
    gw.child->signal(SIGTERM);
    ASSERT_EQ(gw.child->wait(kTimeout), 0);
    gw.child.reset();
    plant.signal(SIGTERM);
    plant.wait(kTimeout);

    // The plant got the command as a control, between two of its rounds, and
    // no round was lost to it: its reply was not taken for a round's data.
    Json::Value control;
    for (const Json::Value& s : json_lines(read_text(sent)))
        if (s.isMember("control")) control = s;
    EXPECT_EQ(control["control"]["info"].asString(), "E503") << read_text(sent);
    const auto stats = events(json_lines(read_text(gw.out())), "stats", "plant1");
    ASSERT_FALSE(stats.empty());
    const Json::Value& poll = stats.back()["poll"];
    EXPECT_EQ(poll["controls"].asUInt(), 1u);
    EXPECT_EQ(poll["rounds_abandoned"].asUInt(), 0u);
    EXPECT_EQ(poll["unexpected"].asUInt(), 0u);
    EXPECT_EQ(stats.back()["rounds_damaged"].asUInt(), 0u);
}

}  // namespace
