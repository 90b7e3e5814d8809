#pragma once

// What the main window does around the account dialog: at start-up when no account is stored,
// and from "Create Skyledger &Account" (0xE100) and "Update Skyledger &Account" (0xE101). Each
// writes and flushes what the dialog produced and says what the online service should do next;
// ApplyAccountChange does it.

#include <set>
#include <string>

#include "store/TagStore.h"

class QWidget;

namespace kestrova {

class CCloudService;
class CTagTable;

// The main window's account for the run: what every request to the service carries.
struct CAccountState {
    std::string email;
    std::string password;
    bool dontConnect = false;  // the online service is not used
};

struct CAccountContext {
    QWidget* owner;  // the dialog's parent: the main window
    CTagStore& store;
    const std::set<std::string>& knownAddresses;
    CCloudService& cloud;  // its network access and service address
};

enum class AccountChange {
    None,    // nothing to send
    LogIn,   // log in with the account now in the state
    LogOut,  // the online features were switched off: log out without waiting
};

// `loaded` is what the data file holds. With DontConn set nothing else is read and the online
// features stay off. With an e-mail stored it is taken as it is (a plain-text password from an
// older copy is protected in the file at once). Otherwise, and when the stored password cannot
// be read, the dialog asks (in update mode, saying why, for an unreadable password): OK writes
// the account and flushes; Cancel writes DontConn as the box left it, flushes, and keeps the
// online features off for this run. LogIn or None.
AccountChange AccountAtStartUp(const CAccountData& loaded, CAccountState& state,
                               const CAccountContext& context);

// 0xE100: the dialog on new empty strings, so always a new account; on OK they replace the
// state's. 0xE101: the dialog on the state itself, updating the stored account when there is
// one. OK writes the account and flushes; Cancel writes nothing, but the state's dontConnect
// already follows the check box.
AccountChange CreateAccountFromMenu(CAccountState& state, const CAccountContext& context);
AccountChange UpdateAccountFromMenu(CAccountState& state, const CAccountContext& context);

// Hands the state to the service and sends what `change` asks for.
void ApplyAccountChange(CCloudService& cloud, const CAccountState& state, AccountChange change,
                        const CTagTable& table);

}  // namespace kestrova
