// ca-demo-server: a small CollectiveAccess-compatible web-service server for the demo, the
// tests and the benchmarks. See README.md beside this file for the options.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "model.h"

namespace {

using demo::Json;

// Runs a small web-service server over a demo store, with switches that provoke faults, delays and
// lost tokens. main parses the options, loads or generates the dataset, binds the port and passes
// requests to App::handle, which worker threads run at the same time. There a request is counted
// against its token, delayed if asked, sent through route and service to the store, and logged.
// The configuration doesn't change while requests are served; tokens, log and picture cache each
// have a mutex.
struct Fault {
    std::regex pattern;
    int status = 0;
};

// Filled once by parseArgs. main reads it for the start-up steps and App keeps its own copy for
// the requests, so a later change to main's object wouldn't reach the handlers.
struct Config {
    std::string host = "127.0.0.1";
    int port = 80;
    std::vector<std::pair<std::string, std::string>> accounts;
    std::string dataset;
    std::string dumpDataset;
    demo::GeneratorOptions generator;
    int latencyMs = 0;
    int recordCostMs = 0;
    // This list and the two below are tried in the order fail, malformed, dropConnection, and the
    // first match decides the answer.
    std::vector<Fault> fail;
    std::vector<std::regex> malformed;
    std::vector<std::regex> dropConnection;
    // Codes are collected in a set, so repeating --drop-write with the same code has no further
    // effect; the set is passed along with each write to the store.
    std::set<std::string> dropWrite;
    std::string logFile;
    bool mode2x = false;
    bool profileLists = false;
    bool editListIdnos = false;
    bool strictTokens = false;
    bool noBundles = false;
    int tokenRequests = 0;  // 0: no limit
    int threads = 32;
    bool admin = false;
    std::string timeZone = "UTC";
};

const char *kUsage =
    "usage: ca-demo-server [options]\n"
    "  --listen HOST:PORT         address to listen on (default 127.0.0.1:80; port 0 picks a free port)\n"
    "  --user NAME --password PW  the default account (default demo / demo)\n"
    "  --account NAME:PW          a further account (repeatable; UTF-8)\n"
    "  --dataset FILE             serve this JSON dataset instead of a generated one\n"
    "  --campaigns N --fiches-per-campaign M --seed S   generator numbers (default 6, 25, 2026)\n"
    "  --dump-dataset FILE        write the dataset that would be served, then exit\n"
    "  --mode 1x|2x               paths and answers of the 1.x series (default) or of 2.x\n"
    "  --list-ids fixed|profile   list and item ids: the fixed numbering (default) or the five lists\n"
    "                             of the installation profile, numbered apart\n"
    "  --edit-list-values id|idno list values of the edit format: item ids (default) or item idnos\n"
    "  --strict-tokens            a token used by two requests at once stops working\n"
    "  --no-bundles               a find ignores its body, start and limit, as a server older than\n"
    "                             the find service's bundles\n"
    "  --token-requests N         a token stops working after serving N requests\n"
    "  --latency-ms N             delay every answer by N ms\n"
    "  --record-cost-ms N         an answer takes at least N ms per record it reads (item reads, find\n"
    "                             hits with bundles), making it included, as a server's work per record\n"
    "  --fail REGEX=STATUS        answer STATUS to requests whose target matches REGEX\n"
    "  --malformed REGEX          answer a body that is not JSON\n"
    "  --drop-connection REGEX    close the connection in the middle of the answer\n"
    "  --drop-write CODE          silently drop written values of this element or sub-element\n"
    "  --log FILE                 append one JSON line per request\n"
    "  --threads N                worker threads (default 32)\n"
    "  --time-zone NAME           the server's time zone, whose days \"modified\" searches count\n"
    "                             (an IANA name such as Europe/Paris; default UTC)\n"
    "  --admin                    serve POST /_admin/... to change records without the client\n";

// Ends the process with status 2. Being marked noreturn, it can stand at the end of toInt and
// toRegex where no value could be returned.
[[noreturn]] void usage(const std::string &error) {
    std::cerr << "ca-demo-server: " << error << "\n" << kUsage;
    std::exit(2);
}

// The whole text must be a number: for "12x" stoi reads two of three characters, which is refused.
// Values too large for an int throw as well and end in the same message.
int toInt(const std::string &s, const std::string &option) {
    try {
        size_t used = 0;
        int v = std::stoi(s, &used);
        if (used != s.size()) throw std::invalid_argument(s);
        return v;
    } catch (const std::exception &) {
        usage(option + " expects a number, got '" + s + "'");
    }
}

// Patterns are compiled at start-up, so an invalid one stops the program before it serves
// anything.
std::regex toRegex(const std::string &s, const std::string &option) {
    try {
        return std::regex(s);
    } catch (const std::regex_error &) {
        usage(option + ": invalid regular expression '" + s + "'");
    }
}

Config parseArgs(int argc, char **argv) {
    Config c;
    // The default account is kept apart until the loop ends, so --user and --password may come in
    // either order and each replaces just its half.
    std::string user = "demo", password = "demo";
    std::vector<std::pair<std::string, std::string>> extra;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        // Options without a value have to be handled before the line that takes the next argument,
        // or they would swallow the option after them.
        if (a == "--no-bundles") {
            c.noBundles = true;
            continue;
        }
        if (a == "--strict-tokens") {
            c.strictTokens = true;
            continue;
        }
        if (a == "--admin") {
            c.admin = true;
            continue;
        }
        if (i + 1 >= argc) usage("missing value after " + a);
        std::string v = argv[++i];
        if (a == "--listen") {
            // Splits at the last colon, so a host that itself contains colons stays whole.
            auto colon = v.rfind(':');
            if (colon == std::string::npos) usage("--listen expects HOST:PORT");
            c.host = v.substr(0, colon);
            c.port = toInt(v.substr(colon + 1), a);
        } else if (a == "--user") {
            user = v;
        } else if (a == "--password") {
            password = v;
        } else if (a == "--account") {
            // Splits at the first colon, as basicUser does with the header: "ana:a:b" is the name
            // "ana" with the password "a:b".
            auto colon = v.find(':');
            if (colon == std::string::npos) usage("--account expects NAME:PASSWORD");
            extra.emplace_back(v.substr(0, colon), v.substr(colon + 1));
        } else if (a == "--dataset") {
            c.dataset = v;
        } else if (a == "--dump-dataset") {
            c.dumpDataset = v;
        } else if (a == "--campaigns") {
            c.generator.campaigns = toInt(v, a);
        } else if (a == "--fiches-per-campaign") {
            c.generator.fichesPerCampaign = toInt(v, a);
        } else if (a == "--seed") {
            c.generator.seed = static_cast<unsigned>(toInt(v, a));
        } else if (a == "--mode") {
            if (v != "1x" && v != "2x") usage("--mode expects 1x or 2x");
            c.mode2x = v == "2x";
        } else if (a == "--list-ids") {
            if (v != "fixed" && v != "profile") usage("--list-ids expects fixed or profile");
            c.profileLists = v == "profile";
        } else if (a == "--edit-list-values") {
            if (v != "id" && v != "idno") usage("--edit-list-values expects id or idno");
            c.editListIdnos = v == "idno";
        } else if (a == "--token-requests") {
            c.tokenRequests = toInt(v, a);
            if (c.tokenRequests < 1) usage("--token-requests expects a number above 0");
        } else if (a == "--latency-ms") {
            c.latencyMs = toInt(v, a);
        } else if (a == "--record-cost-ms") {
            c.recordCostMs = toInt(v, a);
        } else if (a == "--fail") {
            // Splits at the last "=", because the pattern may contain some: "q=vase=503" answers
            // 503 to targets matching "q=vase".
            auto eq = v.rfind('=');
            if (eq == std::string::npos) usage("--fail expects REGEX=STATUS");
            c.fail.push_back({toRegex(v.substr(0, eq), a), toInt(v.substr(eq + 1), a)});
        } else if (a == "--malformed") {
            c.malformed.push_back(toRegex(v, a));
        } else if (a == "--drop-connection") {
            c.dropConnection.push_back(toRegex(v, a));
        } else if (a == "--drop-write") {
            c.dropWrite.insert(v);
        } else if (a == "--log") {
            c.logFile = v;
        } else if (a == "--time-zone") {
            c.timeZone = v;
        } else if (a == "--threads") {
            // The pool needs at least one worker, so 0 and negative numbers become 1.
            c.threads = std::max(1, toInt(v, a));
        } else {
            usage("unknown option " + a);
        }
    }
    // Checked here because generateDataset multiplies these numbers and uses them as loop bounds
    // without a check of its own.
    if (c.generator.campaigns < 0 || c.generator.fichesPerCampaign < 0) usage("generator numbers must not be negative");
    // The default account is added even when --account was given; further accounts don't replace
    // it.
    c.accounts.emplace_back(user, password);
    for (auto &e : extra) c.accounts.push_back(e);
    return c;
}

// Answers escape non-ASCII characters and "/" like the real server's JSON encoder.
std::string serialize(const Json &j) {
    std::string s = j.dump(-1, ' ', true);
    std::string out;
    out.reserve(s.size() + s.size() / 16);
    for (char ch : s) {
        // A slash can occur in JSON text only inside a string, where \/ means the same character,
        // so replacing each one keeps the document valid.
        if (ch == '/') out += "\\/";
        else out += ch;
    }
    return out;
}

// Each character adds 6 bits, and a byte is taken whenever 8 are waiting; bits starts at -8 so
// that it reaches 0 at that moment. For "TW": 19 gives bits -2, then 19 * 64 + 22 = 1238 gives
// bits 4, and 1238 >> 4 = 77 is "M". A character outside the alphabet gives an empty result, in
// which basicUser finds no colon and so no user.
std::string base64Decode(const std::string &in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -8;
    for (char c : in) {
        if (c == '=') break;
        auto p = chars.find(c);
        if (p == std::string::npos) return {};
        val = (val << 6) + static_cast<int>(p);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// Answers the requests. One object serves all worker threads, so a method that touches tokens,
// random numbers, the log stream or the picture cache must hold the matching mutex. No method
// holds two of these locks at once, and new code should keep to that, since a fixed locking order
// isn't defined.
class App {
public:
    // An unusable log file ends the program at start-up, so a test doesn't run to its end before
    // finding that it has no log.
    explicit App(Config config) : cfg_(std::move(config)), rng_(std::random_device{}()) {
        if (!cfg_.logFile.empty()) {
            log_.open(cfg_.logFile, std::ios::app);
            if (!log_) {
                std::cerr << "ca-demo-server: cannot open log file " << cfg_.logFile << "\n";
                std::exit(1);
            }
        }
    }

    // Public because main sets its options and loads the dataset, which has to be finished before
    // the server starts listening.
    demo::Store store;

    void handle(const httplib::Request &req, httplib::Response &res) {
        // Changes made by tests and benchmarks: no latency, no faults, not logged.
        if (req.path.rfind("/_admin/", 0) == 0) {
            // Without --admin these paths get the same 404 as an unknown path.
            if (cfg_.admin) return admin(req, res);
            return notFound(req, res);
        }
        Ctx ctx;
        // The token counts as in use for the whole request, latency included, so that two
        // requests sent together do overlap.
        const bool counted = admit(req, &ctx);
        // The destructor gives the token back on each way out, exceptions included. It points into
        // ctx, which is declared earlier and therefore destroyed later. A request that admit
        // didn't count has a null pointer and gives nothing back.
        struct Leave {
            App *app;
            const std::string *token;
            ~Leave() {
                if (token) app->leave(*token);
            }
        } leave{this, counted ? &ctx.token : nullptr};
        if (cfg_.latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(cfg_.latencyMs));
        // The default for the handlers below, which change it only for a refusal or a fault.
        res.status = 200;
        route(req, res, &ctx);
        writeLog(req, res, ctx);
    }

private:
    // Use of one live token, guarded by tokensMutex_: requests under way now, and requests
    // admitted since login.
    struct TokenUse {
        int inFlight = 0;
        int served = 0;
    };

    // What the log says about one request.
    struct Ctx {
        bool dropped = false;
        std::string token;
        const char *tokenStatus = "none";  // "none", "valid", "invalid"
        const char *tokenEnded = nullptr;  // why this request ended its token
    };

    // Counts a request that carries a live token. Like a real server, --strict-tokens ends a
    // token that two requests use at once, and --token-requests ends it after N requests.
    bool admit(const httplib::Request &req, Ctx *ctx) {
        // A request without the parameter isn't counted, and the log shows its token as "none".
        if (!req.has_param("authToken")) return false;
        ctx->token = req.get_param_value("authToken");
        std::lock_guard lock(tokensMutex_);
        auto it = tokens_.find(ctx->token);
        if (it == tokens_.end()) {
            ctx->tokenStatus = "invalid";
            return false;
        }
        // Counts this request before testing the limits, so inFlight is 2 as soon as a second
        // request overlaps. With --token-requests 2 the third request makes served 3, which is
        // above the limit and ends the token.
        TokenUse &use = it->second;
        ++use.inFlight;
        ++use.served;
        if (cfg_.strictTokens && use.inFlight > 1) ctx->tokenEnded = "concurrent use";
        else if (cfg_.tokenRequests > 0 && use.served > cfg_.tokenRequests) ctx->tokenEnded = "request limit";
        // Erasing the token also affects the request already under way: if it is still waiting out
        // its latency, authorised will no longer find the token. Since this returns false, no
        // Leave will count this request down.
        if (ctx->tokenEnded) {
            tokens_.erase(it);
            ctx->tokenStatus = "invalid";
            return false;
        }
        ctx->tokenStatus = "valid";
        return true;
    }

    // The token may be gone by now, through a logout or an overlapping request, so it is looked up
    // again and its absence is normal.
    void leave(const std::string &token) {
        std::lock_guard lock(tokensMutex_);
        auto it = tokens_.find(token);
        if (it != tokens_.end()) --it->second.inFlight;
    }

    // Tries the target as sent and then decoded, with "+" read as a space, so a pattern can be
    // written either way. The target includes the query string.
    static bool matches(const std::regex &re, const httplib::Request &req) {
        return std::regex_search(req.target, re) || std::regex_search(httplib::detail::decode_url(req.target, true), re);
    }

    // A record's share of the server's work, spent on this request's thread: the answer is
    // ready no sooner than records × the cost after began, the time making it included (this
    // server's own work is part of that cost, not added to it).
    void spendRecords(int records, std::chrono::steady_clock::time_point began) const {
        // Three records at 20 ms make the answer ready 60 ms after began: if the work took 15 ms,
        // this waits 45, and if it took longer than 60 it doesn't wait at all.
        if (cfg_.recordCostMs > 0 && records > 0)
            std::this_thread::sleep_until(began + std::chrono::milliseconds(cfg_.recordCostMs) * records);
    }

    void json(httplib::Response &res, const Json &body) { res.set_content(serialize(body), "application/json"); }

    // A refusal has an empty body and asks for Basic credentials. The --fail option with status
    // 401 uses it too, so a client can't tell the two apart.
    static void denied(httplib::Response &res) {
        res.status = 401;
        res.set_header("Content-Type", "text/html;charset=UTF-8");
        res.set_header("WWW-Authenticate", "Basic realm=\"CollectiveAccess Service API\"");
        res.body.clear();
    }

    // The path is repeated in an HTML page, so its markup characters are escaped. Each character
    // is looked at once, so the "&" of an inserted "&lt;" isn't escaped again.
    static void notFound(const httplib::Request &req, httplib::Response &res) {
        res.status = 404;
        std::string path = req.path;
        std::string safe;
        for (char c : path) {
            if (c == '<') safe += "&lt;";
            else if (c == '>') safe += "&gt;";
            else if (c == '&') safe += "&amp;";
            else safe += c;
        }
        res.set_content("<!doctype html><html><head><title>404 Not Found</title></head><body><h1>Not Found</h1><p>"
                        "The requested resource <code class=\"url\">" + safe + "</code> was not found on this server.</p></body></html>",
                        "text/html; charset=UTF-8");
    }

    // Returns the account's name, or nothing when the header is missing, uses another scheme,
    // can't be decoded or matches no account. The scheme must be spelt "Basic" exactly.
    std::optional<std::string> basicUser(const httplib::Request &req) const {
        auto h = req.get_header_value("Authorization");
        if (h.rfind("Basic ", 0) != 0) return std::nullopt;
        std::string decoded = base64Decode(h.substr(6));
        auto colon = decoded.find(':');
        if (colon == std::string::npos) return std::nullopt;
        // Names and passwords are compared as UTF-8 bytes: other encodings of the same
        // characters do not match, as on the real server.
        std::string user = decoded.substr(0, colon), password = decoded.substr(colon + 1);
        for (const auto &[u, p] : cfg_.accounts)
            if (u == user && p == password) return user;
        return std::nullopt;
    }

    // A live token is enough by itself. With a missing or ended one the Basic credentials decide,
    // so a request can succeed although the log shows its token as invalid.
    bool authorised(const httplib::Request &req, Ctx *ctx) {
        auto token = req.get_param_value("authToken");
        if (!token.empty()) {
            std::lock_guard lock(tokensMutex_);
            // A token ended while this request waited counts from now on.
            const bool live = tokens_.count(token) > 0;
            // Replaces what admit noted, because the token may have ended during the latency.
            ctx->tokenStatus = live ? "valid" : "invalid";
            if (live) return true;
        }
        return basicUser(req).has_value();
    }

    // Makes 64 hexadecimal digits, one from the low four bits of each draw, and registers them as
    // live. The lock is taken before the loop because it guards rng_ as well: two logins drawing
    // at once would corrupt the generator's state.
    std::string newToken() {
        std::lock_guard lock(tokensMutex_);
        static const char *hex = "0123456789abcdef";
        std::string t;
        for (int i = 0; i < 64; ++i) t += hex[rng_() & 15u];
        tokens_[t] = TokenUse{};
        return t;
    }

    // Picture links start with the host the client itself used, so they work through whatever name
    // or forwarded port it came by. Without a Host header they use the port really bound, which
    // differs from the configured one when that is 0.
    std::string mediaBase(const httplib::Request &req) const {
        std::string host = req.get_header_value("Host");
        if (host.empty()) host = cfg_.host + ":" + std::to_string(boundPort);
        return "http://" + host;
    }

    // Faults are decided before paths and logins, so they also hit media, login and unknown
    // addresses. Within a list the first matching pattern wins.
    void route(const httplib::Request &req, httplib::Response &res, Ctx *ctx) {
        for (const auto &f : cfg_.fail) {
            if (!matches(f.pattern, req)) continue;
            // A 401 carries the login challenge; other statuses go out with an empty body.
            if (f.status == 401) {
                denied(res);
            } else {
                res.status = f.status;
                res.set_header("Content-Type", "text/html; charset=UTF-8");
            }
            return;
        }
        for (const auto &re : cfg_.malformed) {
            if (!matches(re, req)) continue;
            // Status 200 and the JSON content type stay, so a client finds the fault only when it
            // parses the body.
            res.set_content("<html><body>Fatal error: this is not JSON</body></html>", "application/json");
            return;
        }
        for (const auto &re : cfg_.dropConnection) {
            if (!matches(re, req)) continue;
            // The status remains 200 in this case, so the log needs this flag to show that the
            // answer was cut.
            ctx->dropped = true;
            // Promise a whole answer, send its first bytes, then give up: the peer sees the
            // connection close before the body is complete.
            res.set_content_provider(4096, "application/json", [](size_t offset, size_t, httplib::DataSink &sink) {
                if (offset > 0) return false;
                std::string part = "{\"ok\":true,\"total\":2,\"results\":[{\"occurrence_id\":";
                sink.write(part.data(), part.size());
                return false;
            });
            return;
        }
        const std::string &path = req.path;
        // Pictures need neither token nor login, and have the same paths in both modes.
        if (path.rfind("/media/", 0) == 0) return media(req, res);
        const std::string jsonBase = "/service.php/json/";
        const std::string oldBase = "/service.php/";
        std::string rest;
        // Both modes reduce the path to the same rest: "/service.php/json/find/ca_objects" in 2.x
        // and "/service.php/find/ca_objects" in 1.x both become "find/ca_objects". The longer
        // prefix is tested first because the shorter one matches it as well.
        if (cfg_.mode2x) {
            if (path.rfind(jsonBase, 0) == 0) {
                rest = path.substr(jsonBase.size());
            } else if (path.rfind(oldBase, 0) == 0) {
                // 1.x paths reach the GraphQL controllers of a 2.x server.
                std::string sub = path.substr(oldBase.size());
                const char *message = sub.rfind("find/", 0) == 0 ? "Invalid controller path" : "Action is not defined";
                return json(res, Json{{"ok", false},
                                      {"errors", {{"message", message}, {"extensions", {{"category", nullptr}}}, {"locations", nullptr}}}});
            } else {
                return notFound(req, res);
            }
        } else {
            // In 1.x mode the JSON paths don't exist and get a 404, although they start with the
            // 1.x prefix.
            if (path.rfind(oldBase, 0) != 0 || path.rfind(jsonBase, 0) == 0) return notFound(req, res);
            rest = path.substr(oldBase.size());
        }
        service(rest, req, res, ctx);
    }

    // Answers the services for both modes. Each branch checks the method and the login itself, so
    // a new one must call authorised before it reads the store. A known path with an unsupported
    // method falls through to the refusal at the end.
    void service(const std::string &rest, const httplib::Request &req, httplib::Response &res, Ctx *ctx) {
        static const std::regex itemPath(R"(([Ii]tem)/(ca_occurrences|ca_objects)(?:/id/([^/]+))?)");
        std::smatch m;
        if (rest == "auth/login" && req.method == "GET") {
            // Login takes Basic credentials only. Each one adds a new token and leaves earlier
            // tokens working.
            if (!basicUser(req)) return denied(res);
            return json(res, Json{{"ok", true}, {"authToken", newToken()}});
        }
        if (rest == "auth/logout" && req.method == "GET") {
            // Needs no login, and an unknown or missing token gets the same answer, so logging out
            // twice does no harm.
            auto token = req.get_param_value("authToken");
            std::lock_guard lock(tokensMutex_);
            tokens_.erase(token);
            res.set_content("{\"ok\":true,\"authToken\":false}", "application/json");
            return;
        }
        if (rest.rfind("find/", 0) == 0 && (req.method == "GET" || req.method == "POST")) {
            if (!authorised(req, ctx)) return denied(res);
            const std::string table = rest.substr(5);
            const std::string q = req.get_param_value("q");
            // A body asks for bundles: {"bundles": {"<bundle>": {<options>}, …}}.
            std::optional<Json> bundles;
            if (!req.body.empty() && !cfg_.noBundles) {
                // Parsing without exceptions turns bad JSON into a discarded value, which is
                // answered as an error inside an ordinary 200 answer.
                Json body = Json::parse(req.body, nullptr, false);
                if (body.is_discarded() || !body.is_object())
                    return json(res, Json{{"ok", false}, {"errors", {"Data sent via POST doesn't seem to be in JSON format"}}});
                const auto b = body.find("bundles");
                if (b == body.end() || !b->is_object())
                    return json(res, Json{{"ok", false}, {"errors", {"Invalid request body format"}}});
                bundles = *b;
            }
            // A missing or non-numeric parameter reads as 0, which doesn't count as a request for
            // paging in the test below.
            const long start = cfg_.noBundles ? 0 : std::atol(req.get_param_value("start").c_str());
            const long limit = cfg_.noBundles ? 0 : std::atol(req.get_param_value("limit").c_str());
            // Bundles or paging lead to the longer form of the search. If only paging was asked,
            // an empty object stands for the bundles and no cost per record is charged.
            if (table == "ca_occurrences" && (bundles || start > 0 || limit > 0)) {
                // Taken before the search, and the cost is spent after json() has serialised the
                // answer, so searching and serialising both count toward it.
                const auto began = std::chrono::steady_clock::now();
                int records = 0;
                json(res, store.findOccurrences(q, bundles ? *bundles : Json::object(), start, limit, &records));
                if (bundles) spendRecords(records, began);
                return;
            }
            if (table == "ca_occurrences") return json(res, store.findOccurrences(q));
            if (table == "ca_list_items") return json(res, *store.findListItems(q, cfg_.mode2x));
            if (table == "ca_objects") return json(res, store.findObjects(q));
            // Tables that exist but hold no records here: the search succeeds with a total of 0,
            // unlike an unknown table below.
            if (table == "ca_entities" || table == "ca_places" || table == "ca_collections")
                return json(res, Json{{"ok", true}, {"total", 0}});
            return json(res, Json{{"ok", false}, {"errors", {"Table does not exist", "Invalid table"}}});
        }
        if (std::regex_match(rest, m, itemPath)) {
            if (!authorised(req, ctx)) return denied(res);
            const bool objects = m[2] == "ca_objects";
            // An id in the path wins over the id parameter, which is read only when the path has
            // none.
            const std::string key = m[3].matched ? m[3].str() : req.get_param_value("id");
            const bool edit = req.get_param_value("format") == "edit";
            if (req.method == "GET") {
                if (key.empty()) return json(res, Json{{"ok", false}, {"errors", {"No identifier specified"}}});
                if (objects) return json(res, store.object(key, edit, mediaBase(req)));
                const auto began = std::chrono::steady_clock::now();
                json(res, edit ? store.occurrenceEdit(key) : store.occurrenceDefault(key, mediaBase(req)));
                spendRecords(1, began);
                return;
            }
            if (req.method == "PUT" && !objects) {
                // A PUT without an id creates a record, and one with an id changes that record.
                // Objects can't be written: their PUT falls through to the refusal at the end.
                if (key.empty()) return json(res, createOccurrence(req.body));
                Json answer;
                auto result = store.write(key, req.body, !cfg_.mode2x, cfg_.dropWrite, &answer);
                // This failure is sent as a bare 500 page with no JSON; other results travel in
                // answer with status 200.
                if (result.httpStatus == 500) {
                    res.status = 500;
                    res.set_header("Content-Type", "text/html; charset=UTF-8");
                    return;
                }
                return json(res, answer);
            }
        }
        if (rest == "model/ca_occurrences" && req.method == "GET") {
            if (!authorised(req, ctx)) return denied(res);
            return json(res, store.occurrenceModel());
        }
        // The two modes refuse an unknown service differently: 2.x with a JSON error and status
        // 200, 1.x with a 404 page.
        if (cfg_.mode2x) return json(res, Json{{"ok", false}, {"errors", {"Invalid service"}}});
        notFound(req, res);
    }

    // The --admin endpoints, all POST: touch?id=N[&table=ca_objects][&at=TIME], relate and
    // unrelate?campaign=C&fiche=F, delete?id=N, create (a JSON record in the body).
    void admin(const httplib::Request &req, httplib::Response &res) {
        // Starts as 400 for the parameter checks below; each store call receives its address and
        // can set the real outcome.
        int status = 400;
        Json answer;
        // Accepts digits only, so no sign or space, and at most nine of them: 999999999 still fits
        // an int, so stoi can't overflow.
        auto number = [&](const char *name) -> std::optional<int> {
            const std::string v = req.get_param_value(name);
            if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
            return std::stoi(v);
        };
        auto missing = [&](const char *name) {
            status = 400;
            answer = Json{{"ok", false}, {"errors", {std::string("parameter ") + name + " must be a number"}}};
        };
        // Skips the 8 characters of "/_admin/", so "/_admin/touch" gives "touch". handle has
        // already checked that prefix.
        const std::string action = req.path.substr(8);
        if (req.method != "POST") {
            res.status = 405;
            return json(res, Json{{"ok", false}, {"errors", {"use POST"}}});
        }
        if (action == "touch") {
            auto id = number("id");
            // Without an "at" parameter the change happens now. A text that can't be read empties
            // the optional, which is reported below instead of falling back to the present.
            std::optional<demo::Time> at = demo::nowTime();
            if (req.has_param("at")) at = demo::parseTimestamp(req.get_param_value("at"));
            const std::string table = req.get_param_value("table");
            // The first check that fails gives the answer, and the store is reached only when id,
            // time and table are all acceptable. An empty table means occurrences.
            if (!id) missing("id");
            else if (!at) answer = Json{{"ok", false}, {"errors", {"at must be a time such as 2026-12-01T10:00:00Z"}}};
            else if (!table.empty() && table != "ca_occurrences" && table != "ca_objects")
                answer = Json{{"ok", false}, {"errors", {"table must be ca_occurrences or ca_objects"}}};
            else answer = store.touch(*id, table == "ca_objects", *at, &status);
        } else if (action == "relate" || action == "unrelate") {
            auto campaign = number("campaign"), fiche = number("fiche");
            if (!campaign) missing("campaign");
            else if (!fiche) missing("fiche");
            else answer = store.relate(*campaign, *fiche, action == "relate", &status);
        } else if (action == "delete") {
            auto id = number("id");
            if (!id) missing("id");
            else answer = store.remove(*id, &status);
        } else if (action == "create") {
            // A body that isn't JSON is passed on as null, so that the store decides on the
            // refusal and its status.
            Json body = Json::parse(req.body, nullptr, false);
            answer = store.create(body.is_discarded() ? Json() : body, &status);
        } else {
            return notFound(req, res);
        }
        res.status = status;
        json(res, answer);
    }

    // Serves a picture only if each part of its path agrees with the representation: the folder
    // must be the id divided by 100 (2 for id 250), the second number must be the one mediaMagic
    // gives, and the version must be one it has. A link that was guessed or put together wrongly
    // gets a 404.
    void media(const httplib::Request &req, httplib::Response &res) {
        static const std::regex re(R"(/media/collectiveaccess/images/(\d+)/(\d+)_ca_object_representations_media_(\d+)_([a-z0-9]+)\.png)");
        std::smatch m;
        // Limiting the digits to eight keeps the three stoi calls below from overflowing.
        if (!std::regex_match(req.path, m, re) || m[1].length() > 8 || m[2].length() > 8 || m[3].length() > 8)
            return notFound(req, res);
        const int repId = std::stoi(m[3]);
        const std::string version = m[4];
        auto rep = store.representation(repId);
        if (!rep || std::stoi(m[1]) != repId / 100 || std::stoi(m[2]) != demo::Store::mediaMagic(repId, version) ||
            std::find(rep->versions.begin(), rep->versions.end(), version) == rep->versions.end())
            return notFound(req, res);
        const std::string key = std::to_string(repId) + "_" + version;
        std::string bytes;
        {
            // The bytes are copied while the lock is held, so the answer doesn't depend on the map
            // afterwards.
            std::lock_guard lock(mediaMutex_);
            auto it = mediaCache_.find(key);
            if (it != mediaCache_.end()) bytes = it->second;
        }
        // Drawing happens outside the lock so that other pictures aren't held up. Two requests may
        // therefore draw the same picture, and the later one replaces the entry. Nothing is ever
        // removed, so the cache grows with the number of different pictures asked for.
        if (bytes.empty()) {
            auto [w, h] = demo::versionSize(version, rep->portrait);
            bytes = demo::renderPicture(rep->design, w, h);
            std::lock_guard lock(mediaMutex_);
            mediaCache_[key] = bytes;
        }
        res.set_content(bytes, "image/png");
    }

    // A create in the server's shape: the type and idno, the preferred label, attributes in the
    // write format, and a campaign joined through "campagne_fiche".
    Json createOccurrence(const std::string &body) {
        // Rebuilds the request as the flat record that store.create takes, the same call the admin
        // "create" action uses.
        const Json in = Json::parse(body, nullptr, false);
        if (!in.is_object()) return Json{{"ok", false}, {"errors", {"Invalid JSON"}}};
        const Json intrinsic = in.value("intrinsic_fields", Json::object());
        // Anything but an object leaves the type empty, which the next test refuses, so the code
        // after it can treat intrinsic as an object.
        const std::string type = intrinsic.is_object() ? intrinsic.value("type_id", std::string()) : std::string();
        if (type != "recolement" && type != "campagne") return Json{{"ok", false}, {"errors", {"A valid type must be specified"}}};
        Json record{{"type", type}};
        // An idno or label that is missing or isn't text is left out of the record, and creation
        // goes on.
        if (intrinsic.contains("idno") && intrinsic["idno"].is_string()) record["idno"] = intrinsic["idno"];
        if (const Json labels = in.value("preferred_labels", Json::array()); labels.is_array() && !labels.empty() &&
            labels[0].is_object() && labels[0].contains("name") && labels[0]["name"].is_string())
            record["label"] = labels[0]["name"];
        if (in.contains("attributes")) record["attributes"] = in["attributes"];
        // Related records of other types are skipped. The id may come as text or as a number,
        // "151" or 151, and anything else becomes 0. If several campaigns are listed, the last one
        // is kept.
        const Json related = in.value("related", Json::object());
        if (related.is_object())
            for (const Json &r : related.value("ca_occurrences", Json::array()))
                if (r.is_object() && r.value("type_id", std::string()) == "campagne_fiche" && r.contains("occurrence_id"))
                    record["campaign"] = r["occurrence_id"].is_string()            ? std::atoi(r["occurrence_id"].get<std::string>().c_str())
                                         : r["occurrence_id"].is_number_integer() ? r["occurrence_id"].get<int>()
                                                                                  : 0;
        int status = 0;
        const Json made = store.create(record, &status);
        // The store's status isn't passed on: the client sees 200 with "ok" false and the store's
        // errors.
        if (status != 200) return Json{{"ok", false}, {"errors", made.value("errors", Json::array())}};
        return Json{{"ok", true}, {"occurrence_id", made["id"]}};
    }

    // Runs after route, when the final status is known. Admin requests never reach it, because
    // handle returns earlier for them.
    void writeLog(const httplib::Request &req, const httplib::Response &res, const Ctx &ctx) {
        if (!log_.is_open()) return;
        // The token is a credential: the log keeps whether one was sent and valid, not its value.
        std::string target = req.target;
        static const std::regex token(R"(authToken=[^&]*)");
        target = std::regex_replace(target, token, "authToken={token}");
        // Searched after the token has been replaced, since the replacement changes lengths and
        // the query is cut from the new text.
        auto q = target.find('?');
        // The header is cut at its first space below, so Basic credentials are logged as the word
        // "Basic".
        auto auth = req.get_header_value("Authorization");
        Json line{{"method", req.method},
                  {"path", req.path},
                  {"query", q == std::string::npos ? std::string() : target.substr(q + 1)},
                  {"target", target},
                  {"status", res.status},
                  {"authorization", auth.empty() ? "none" : auth.substr(0, auth.find(' '))},
                  {"token", ctx.tokenStatus}};
        if (ctx.tokenEnded) line["tokenEnded"] = ctx.tokenEnded;
        // When the answer was ready, for benchmarks that look at how requests overlap.
        line["doneMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch()).count();
        if (req.has_header("Content-Type")) line["contentType"] = req.get_header_value("Content-Type");
        if (!req.body.empty()) line["body"] = req.body;
        if (ctx.dropped) line["dropped"] = true;
        // The line is built before the lock is taken, so only the writing is serialised and lines
        // don't mix. The flush lets a test read the entry while the server is still running.
        std::lock_guard lock(logMutex_);
        log_ << line.dump() << "\n";
        log_.flush();
    }

public:
    // Set by main between binding and listening, before any worker exists, which is why mediaBase
    // can read it without a lock.
    int boundPort = 0;

private:
    // Only read once the constructor has moved it in, so the handlers use it without a lock.
    Config cfg_;
    // Guards both tokens_ and rng_.
    std::mutex tokensMutex_;
    // The live tokens: being in this map is what makes a token valid, and logout or a reached
    // limit removes it.
    std::map<std::string, TokenUse> tokens_;
    std::mt19937_64 rng_;
    std::mutex logMutex_;
    std::ofstream log_;
    std::mutex mediaMutex_;
    // PNG bytes by representation and version, such as "250_medium", guarded by mediaMutex_.
    std::map<std::string, std::string> mediaCache_;
};

}  // namespace

// The order matters: time zone first, then the dataset, the store, the port, and only then the
// workers. Exit status 2 means wrong options, and 1 a file, dataset or address that can't be used.
int main(int argc, char **argv) {
    Config cfg = parseArgs(argc, argv);
    // Before any thread starts: the zone is process-wide.
    if (std::string error; !demo::useTimeZone(cfg.timeZone, &error)) usage(error);
    const demo::Time startTime = demo::nowTime();
    Json dataset;
    // A given file replaces the generator, whose number and seed options then have no effect.
    if (!cfg.dataset.empty()) {
        std::ifstream in(cfg.dataset);
        if (!in) {
            std::cerr << "ca-demo-server: cannot read dataset " << cfg.dataset << "\n";
            return 1;
        }
        // Parse errors give a discarded value instead of an exception, so bad JSON and JSON of
        // another kind share one message.
        dataset = Json::parse(in, nullptr, false);
        if (dataset.is_discarded() || !dataset.is_object()) {
            std::cerr << "ca-demo-server: dataset " << cfg.dataset << " is not a JSON object\n";
            return 1;
        }
    } else {
        // The same option picks the lists passed to load below, so the idnos in the generated
        // answers belong to the numbering the store works with.
        cfg.generator.profileLists = cfg.profileLists;
        dataset = demo::generateDataset(cfg.generator);
    }
    // Leaves before App is built, so a dump opens no log file and binds no port.
    if (!cfg.dumpDataset.empty()) {
        std::ofstream out(cfg.dumpDataset);
        out << dataset.dump(1) << "\n";
        return out ? 0 : 1;
    }
    App app(cfg);
    app.store.editListIdnos = cfg.editListIdnos;
    // A dataset may be valid JSON and still not fit the store; load reports that by throwing, and
    // the program ends before it listens.
    try {
        app.store.load(dataset, cfg.profileLists ? demo::profileLists() : demo::defaultLists(), startTime);
    } catch (const std::exception &e) {
        std::cerr << "ca-demo-server: invalid dataset: " << e.what() << "\n";
        return 1;
    }

    httplib::Server server;
    const int threads = cfg.threads;
    // httplib takes ownership of the pool created here. A worker stays with its connection while
    // that is kept alive, so the thread count limits how many connections are served at once.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    // httplib writes headers and body separately: without TCP_NODELAY each answer on a kept-alive
    // connection would wait for the peer's delayed acknowledgement (about 40 ms).
    server.set_tcp_nodelay(true);
    // A connection is closed after 1000 requests or 5 idle seconds, which frees its worker for the
    // next client.
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(5);
    // Larger request bodies, above 8 MiB, are refused by httplib before the handler sees them.
    server.set_payload_max_length(8 * 1024 * 1024);
    // One handler for every path and method, registered as routes so that bodies are read first.
    auto handler = [&app](const httplib::Request &req, httplib::Response &res) { app.handle(req, res); };
    server.Get(".*", handler);
    server.Put(".*", handler);
    server.Post(".*", handler);
    server.Delete(".*", handler);
    server.Patch(".*", handler);
    server.Options(".*", handler);
    int port = cfg.port;
    // Port 0 lets the system choose, and the number it picked is returned. Both ways of failing
    // end as -1, so a single check reports them.
    if (port == 0) {
        port = server.bind_to_any_port(cfg.host);
        if (port <= 0) port = -1;
    } else if (!server.bind_to_port(cfg.host, port)) {
        port = -1;
    }
    if (port < 0) {
        std::cerr << "ca-demo-server: cannot listen on " << cfg.host << ":" << cfg.port
                  << " (address in use, or a port below 1024 without root or CAP_NET_BIND_SERVICE)\n";
        return 1;
    }
    // Must come before listening starts: from then on workers read it.
    app.boundPort = port;
    // Printed once the port is bound, with the real number, so a script that passed port 0 can
    // read it here. endl flushes, so the line isn't held back in a pipe.
    std::cout << "listening on " << cfg.host << ":" << port << std::endl;
    // Blocks here while the server runs.
    return server.listen_after_bind() ? 0 : 1;
}
