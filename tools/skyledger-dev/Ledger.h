#pragma once

// The stand-in service's state and web methods over one SQLite database, independent of the HTTP
// server so it can be tested directly. Every statement binds its values; none is built from input.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace kestrova::skyledger {

struct CUpdateOffer {
    uint32_t mostSignificant = 0;
    uint32_t leastSignificant = 0;
    std::string description;
    std::string downloadUrl;
};

struct CLedgerOptions {
    std::string ircHost = "127.0.0.1";  // the chat server the login hands out
    int ircPort = 6667;
    int pbkdf2Iterations = 120000;
    int emailerStatus = 200;  // what /emailer.aspx answers (other values to try failure paths)
    std::optional<CUpdateOffer> update;
};

struct CHttpAnswer {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
};

struct CMirroredTag {
    int id = 0;
    std::string name;
    std::string comment;
    double battery = 0;
    int signaldBm = 0;
    bool fired = false;
    bool doormode = false;
    bool beeping = false;
    int64_t lastComm = 0;
    int typeId = 0;
    int beepOptionDefault = 0;
};

struct CAccountSummary {
    std::string email;
    std::string nick;
    bool loggedIn = false;
    int tagCount = 0;
};

struct CMailRecord {
    std::string to;
    int flag = 0;
    std::string tagName;
};

using QueryMap = std::multimap<std::string, std::string>;

class CLedger {
public:
    static std::unique_ptr<CLedger> Open(const std::string& path, CLedgerOptions options,
                                         std::string* error);
    ~CLedger();
    CLedger(const CLedger&) = delete;
    CLedger& operator=(const CLedger&) = delete;

    // POST /quillonManager.asmx/<method>.
    CHttpAnswer WebMethod(std::string_view method, std::string_view body);
    // GET /emailer.aspx.
    CHttpAnswer Emailer(const QueryMap& query);
    // GET /checkupdate2.aspx.
    CHttpAnswer CheckUpdate(const QueryMap& query);

    // Creates the account, or gives an existing one this password.
    bool SeedAccount(const std::string& email, const std::string& password, std::string* error);

    std::vector<CAccountSummary> Accounts();
    std::vector<CMirroredTag> Tags(const std::string& email);
    std::optional<std::string> NickOf(const std::string& email);
    std::vector<CMailRecord> Mails();

private:
    CLedger(sqlite3* db, CLedgerOptions options);
    bool Migrate(std::string* error);
    // The account id when the e-mail and password match.
    std::optional<int64_t> Authenticate(const std::string& email, const std::string& password);

    sqlite3* db_;
    CLedgerOptions options_;
    std::mutex mutex_;  // one connection, one statement at a time
};

}  // namespace kestrova::skyledger
