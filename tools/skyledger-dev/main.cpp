// skyledger-dev: a stand-in for the Skyledger online service, for demos and tests. See README.md.

#include <httplib.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "tools/skyledger-dev/Guard.h"
#include "tools/skyledger-dev/Ledger.h"
#include "tools/skyledger-dev/Page.h"
#include "tools/skyledger-dev/Relay.h"

using namespace kestrova::skyledger;

namespace {

std::atomic<bool> gStop{false};
// A signal handler may do very little, so it only sets the flag; the stopCheck timer in main polls
// it and ends the event loop.
void OnStopSignal(int) {
    gStop = true;
}

// Defaults for a run without arguments. An empty publicUrl is later built from the bind address
// and actual port. An empty updateVersion means no offer is made, and then updateDescription and
// updateFile have no effect.
struct COptions {
    std::string bind = "127.0.0.1";
    int port = 18080;
    std::string db = "skyledger-dev.sqlite";
    std::string publicUrl;
    std::vector<std::string> allowHosts;
    bool relay = true;
    std::string relayNick = "skyrelay";
    std::vector<std::pair<std::string, std::string>> seeds;
    std::string updateVersion;
    std::string updateDescription = "A new version of Kestrova";
    std::string updateFile;
    CLedgerOptions ledger;
};

const char* kUsage =
    "usage: skyledger-dev [options]\n"
    "  --port N                    HTTP port (default 18080; 0 picks a free one)\n"
    "  --bind ADDRESS              address to listen on (default 127.0.0.1, loopback only)\n"
    "  --allow-host NAME           a further name (host or host:port) browsers may reach the\n"
    "                              service by; repeatable\n"
    "  --db PATH                   SQLite database (default ./skyledger-dev.sqlite)\n"
    "  --irc-host HOST             chat server handed out at login and joined by the relay\n"
    "                              (default 127.0.0.1)\n"
    "  --irc-port N                its port (default 6667)\n"
    "  --no-relay                  do not join the chat server\n"
    "  --relay-nick NICK           the relay's nick (default skyrelay)\n"
    "  --seed-account EMAIL PASSWORD  create the account (or reset its password); repeatable\n"
    "  --pbkdf2-iterations N       password hash cost for new hashes (default 120000)\n"
    "  --emailer-status N          HTTP status /emailer.aspx answers (default 200)\n"
    "  --update-version A.B.C.D    version /checkupdate2.aspx offers (default: the caller's own)\n"
    "  --update-description TEXT   its description\n"
    "  --update-file PATH          the program file served at /download/<name>, with\n"
    "                              PATH.sig served at /download/<name>.sig\n"
    "  --public-url URL            base of the download address (default http://BIND:PORT)\n";

// Accepts a number only if it fills the whole text and lies within low to high, both included:
// "80x" and "" fail. A value too large for long is clamped by strtol and then fails the range
// check. out is left untouched on failure.
bool ParseInt(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high) return false;
    out = int(value);
    return true;
}

bool ParseVersion(const std::string& text, uint32_t& most, uint32_t& least) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 0xFFFF ||
        b > 0xFFFF || c > 0xFFFF || d > 0xFFFF) {
        return false;
    }
    most = a << 16 | b;
    least = c << 16 | d;
    return true;
}

bool ParseArguments(int argc, char** argv, COptions& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // True when count more arguments follow the current one. An option without its value fails
        // this test and drops through to the final else, which is why that message says "unknown
        // or incomplete".
        auto value = [&](int count = 1) -> bool { return i + count < argc; };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (arg == "--port" && value()) {
            if (!ParseInt(argv[++i], 0, 65535, options.port)) return false;
        } else if (arg == "--bind" && value()) {
            options.bind = argv[++i];
        } else if (arg == "--allow-host" && value()) {
            options.allowHosts.push_back(argv[++i]);
        } else if (arg == "--db" && value()) {
            options.db = argv[++i];
        } else if (arg == "--irc-host" && value()) {
            options.ledger.ircHost = argv[++i];
        } else if (arg == "--irc-port" && value()) {
            if (!ParseInt(argv[++i], 1, 65535, options.ledger.ircPort)) return false;
        } else if (arg == "--no-relay") {
            options.relay = false;
        } else if (arg == "--relay-nick" && value()) {
            options.relayNick = argv[++i];
        } else if (arg == "--seed-account" && value(2)) {
            // Both values are read relative to i before it moves, then i skips them together.
            options.seeds.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (arg == "--pbkdf2-iterations" && value()) {
            if (!ParseInt(argv[++i], 1, 10000000, options.ledger.pbkdf2Iterations)) return false;
        } else if (arg == "--emailer-status" && value()) {
            if (!ParseInt(argv[++i], 100, 599, options.ledger.emailerStatus)) return false;
        } else if (arg == "--update-version" && value()) {
            options.updateVersion = argv[++i];
        } else if (arg == "--update-description" && value()) {
            options.updateDescription = argv[++i];
        } else if (arg == "--update-file" && value()) {
            options.updateFile = argv[++i];
        } else if (arg == "--public-url" && value()) {
            options.publicUrl = argv[++i];
        } else {
            std::cerr << "skyledger-dev: unknown or incomplete option " << arg << "\n" << kUsage;
            return false;
        }
    }
    return true;
}

// Binary mode keeps the bytes exact, which a signed program file depends on. An empty file is a
// success with empty content; only a file that cannot be opened returns false.
bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

void Answer(httplib::Response& res, const CHttpAnswer& answer) {
    res.status = answer.status;
    res.set_content(answer.body, answer.contentType.c_str());
}

QueryMap Params(const httplib::Request& req) {
    return QueryMap(req.params.begin(), req.params.end());
}

// "http://host:port/path" -> "host:port".
std::string AuthorityOf(const std::string& url) {
    size_t start = url.find("://");
    if (start == std::string::npos) return {};
    start += 3;
    return url.substr(start, url.find('/', start) - start);
}

void Forbid(httplib::Response& res, const char* why) {
    res.status = 403;
    res.set_content(std::string("forbidden: ") + why + "\n", "text/plain");
}

}  // namespace

int main(int argc, char** argv) {
    // Declared first and so destroyed last among main's locals; it is also the relay's parent and
    // deletes it. Exit code 2 stands for bad arguments, 1 for a failure while starting up.
    QCoreApplication app(argc, argv);
    COptions options;
    if (!ParseArguments(argc, argv, options)) return 2;

    std::string downloadName;
    if (!options.updateVersion.empty()) {
        CUpdateOffer offer;
        if (!ParseVersion(options.updateVersion, offer.mostSignificant, offer.leastSignificant)) {
            std::cerr << "skyledger-dev: --update-version needs A.B.C.D\n";
            return 2;
        }
        // The cut to 255 bytes comes first, so only the part that is actually offered is searched
        // for '#'.
        offer.description = options.updateDescription.substr(0, 255);
        if (offer.description.find('#') != std::string::npos) {
            std::cerr << "skyledger-dev: the update description cannot contain '#'\n";
            return 2;
        }
        if (!options.updateFile.empty()) {
            // Only the last path component becomes the public name: "build/app.exe" is offered as
            // "app.exe".
            size_t slash = options.updateFile.find_last_of('/');
            downloadName = slash == std::string::npos ? options.updateFile
                                                      : options.updateFile.substr(slash + 1);
        }
        options.ledger.update = offer;
    }

    std::string error;
    // This first open uses the options without a download address, which is enough to seed the
    // accounts. With an update file, the ledger is opened a second time below.
    std::unique_ptr<CLedger> ledger = CLedger::Open(options.db, options.ledger, &error);
    if (!ledger) {
        std::cerr << "skyledger-dev: cannot open " << options.db << ": " << error << "\n";
        return 1;
    }
    for (const auto& [email, password] : options.seeds) {
        if (!ledger->SeedAccount(email, password, &error)) {
            std::cerr << "skyledger-dev: cannot seed " << email << ": " << error << "\n";
            return 1;
        }
    }

    httplib::Server server;
    // Limits a request body to 1 MiB (1048576 bytes).
    server.set_payload_max_length(1 << 20);
    // Binding is separate from listening because the real port is needed for the public URL and
    // the guard before any request is served. Both ways of failing end up as a port that is not
    // positive.
    int port = options.port == 0
                   ? server.bind_to_any_port(options.bind.c_str())
                   : (server.bind_to_port(options.bind.c_str(), options.port) ? options.port : -1);
    if (port <= 0) {
        std::cerr << "skyledger-dev: cannot listen on " << options.bind << ":" << options.port
                  << "\n";
        return 1;
    }
    std::string publicUrl = options.publicUrl.empty()
                                ? "http://" + options.bind + ":" + std::to_string(port)
                                : options.publicUrl;
    if (options.ledger.update && !downloadName.empty()) {
        // The download address is only known once the port is.
        CLedgerOptions withUrl = options.ledger;
        withUrl.update->downloadUrl =
            publicUrl + "/download/" + httplib::detail::encode_query_param(downloadName);
        // The first ledger is destroyed before the second is opened, so the two never work on the
        // same database path at the same time.
        ledger.reset();
        ledger = CLedger::Open(options.db, withUrl, &error);
        if (!ledger) return 1;
    }

    // The page's posts command the user's tags: only this service's own page may make them.
    const std::string formToken = NewFormToken();
    if (formToken.empty()) {
        std::cerr << "skyledger-dev: no random bytes for the form token\n";
        return 1;
    }
    // Gathers the names handed to the guard: those from --allow-host, the bind address unless it
    // is a wildcard, and the host and port of the public URL.
    std::vector<std::string> ownNames = options.allowHosts;
    if (options.bind != "0.0.0.0" && options.bind != "::") ownNames.push_back(options.bind);
    ownNames.push_back(AuthorityOf(publicUrl));
    const CRequestGuard guard(port, ownNames);
    // Runs before routing, so it covers every route below; Handled ends the request with the 403
    // already set. Origin is checked only when present, because clients other than browsers
    // usually do not send it.
    server.set_pre_routing_handler([&guard](const httplib::Request& req, httplib::Response& res) {
        if (!guard.HostAllowed(req.get_header_value("Host"))) {
            Forbid(res, "the Host header does not name this service");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Origin") && !guard.OriginAllowed(req.get_header_value("Origin"))) {
            Forbid(res, "the request comes from another site");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Stays null with --no-relay, so each handler that uses it tests it first. Its socket and
    // timer only come to life once app.exec() runs the event loop.
    CRelay* relay = nullptr;
    if (options.relay) {
        relay = new CRelay(options.ledger.ircHost, options.ledger.ircPort, options.relayNick, &app);
        relay->Start();
    }

    // The handlers capture main's locals by reference and run on the server's threads. That holds
    // because they are registered before the listening thread starts, and main joins that thread
    // before its locals go away.
    server.Post(R"(/quillonManager\.asmx/([A-Za-z]+))",
                [&](const httplib::Request& req, httplib::Response& res) {
                    Answer(res, ledger->WebMethod(req.matches[1].str(), req.body));
                });
    server.Get("/emailer.aspx", [&](const httplib::Request& req, httplib::Response& res) {
        Answer(res, ledger->Emailer(Params(req)));
    });
    server.Get("/checkupdate2.aspx", [&](const httplib::Request& req, httplib::Response& res) {
        Answer(res, ledger->CheckUpdate(Params(req)));
    });
    server.Get(R"(/download/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1].str();
        std::string content;
        // The requested name is only compared with the two permitted names and never used as a
        // path; what gets read is options.updateFile or its .sig neighbour. Without an offer
        // downloadName is empty and every request ends in 404.
        bool signature = !downloadName.empty() && name == downloadName + ".sig";
        if (downloadName.empty() || (name != downloadName && !signature) ||
            !ReadFile(options.updateFile + (signature ? ".sig" : ""), content)) {
            res.status = 404;
            res.set_content("not found\n", "text/plain");
            return;
        }
        res.set_content(content, "application/octet-stream");
    });
    server.Get("/", [&](const httplib::Request& req, httplib::Response& res) {
        CPageData data;
        data.token = formToken;
        data.accounts = ledger->Accounts();
        // The email parameter comes from the account links and from the redirect after a command,
        // so the same account stays selected.
        if (req.has_param("email")) {
            data.selectedEmail = req.get_param_value("email");
            data.tags = ledger->Tags(data.selectedEmail);
        }
        if (relay) {
            data.answers = relay->Answers();
            data.relayConnected = relay->Connected();
            data.relayNick = relay->Nick();
        }
        res.set_content(RenderPage(data), "text/html; charset=utf-8");
    });
    server.Post("/relay", [&](const httplib::Request& req, httplib::Response& res) {
        // The server decodes the posted form into the parameters.
        auto field = [&req](const char* key) { return req.get_param_value(key); };
        // Checked before anything else, so a post without this run's token reaches neither the
        // ledger nor the relay.
        if (!TokenMatches(field("token"), formToken)) {
            Forbid(res, "the form token is missing or out of date; reload the page");
            return;
        }
        std::string email = field("email");
        int tag = 0, code = 0, argument = 0;
        std::optional<std::string> nick = ledger->NickOf(email);
        // A missing field arrives as an empty string, which ParseInt rejects. The temporary string
        // behind each c_str() lives until the whole condition has been evaluated.
        if (!relay || !nick || !ParseInt(field("tag").c_str(), 0, 65535, tag) ||
            !ParseInt(field("code").c_str(), 0, 65535, code) ||
            !ParseInt(field("arg").c_str(), -1000000, 1000000, argument)) {
            res.status = 400;
            res.set_content("unknown account, no relay, or a bad command\n", "text/plain");
            return;
        }
        // The command text is tag, underscore, code, space, argument: the "Beep 10 s" button of
        // tag 3 sends "3_68 110". Send only queues it, so the redirect does not show whether it
        // went out; the answers list does.
        relay->Send(*nick, std::to_string(tag) + "_" + std::to_string(code) + " " +
                               std::to_string(argument));
        // Status 303 makes the browser fetch the page with GET, so reloading it does not send the
        // command again.
        res.status = 303;
        res.set_header("Location", "/?email=" + httplib::detail::encode_query_param(email));
    });
    server.Get("/relay/answers", [&](const httplib::Request&, httplib::Response& res) {
        std::string text;
        if (relay) {
            for (const std::string& answer : relay->Answers()) text += answer + "\n";
        }
        res.set_content(text, "text/plain; charset=utf-8");
    });
    server.Get("/dev/mails", [&](const httplib::Request&, httplib::Response& res) {
        std::string text;
        for (const CMailRecord& mail : ledger->Mails()) {
            // One mail per line, with recipient, flag and tag name separated by tabs.
            text += mail.to + "\t" + std::to_string(mail.flag) + "\t" + mail.tagName + "\n";
        }
        res.set_content(text, "text/plain; charset=utf-8");
    });

    // Requests are served on this thread because the main thread is needed for the Qt event loop.
    std::thread http([&server] { server.listen_after_bind(); });
    std::printf("skyledger-dev listening on http://%s:%d\n", options.bind.c_str(), port);
    // Output to a pipe is buffered, so without the flush a script waiting for this line, perhaps
    // to learn the port chosen for --port 0, might not see it.
    std::fflush(stdout);

    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGINT, OnStopSignal);
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, &app, [&app] {
        if (gStop) app.quit();
    });
    // Polling every 100 ms means a stop signal takes effect within about a tenth of a second.
    stopCheck.start(100);
    int result = app.exec();
    // stop() has to come before join(), as it is what makes listen_after_bind return; the other
    // way round the join would wait forever.
    server.stop();
    http.join();
    return result;
}
