#include "ui/account/AccountFlow.h"

#include "host/HostParts.h"
#include "model/TagTable.h"
#include "online/CloudService.h"
#include "platform/DebugLog.h"
#include "ui/account/AccountDlg.h"

namespace kestrova {
namespace {

bool RunDialog(std::string& email, std::string& password, bool& dontConnect,
               const CAccountContext& context, bool passwordUnreadable = false) {
    CAccountDlg dialog(email, password, context.knownAddresses, dontConnect,
                       context.cloud.Network(), context.cloud.ServiceUrl(), context.owner);
    if (passwordUnreadable) dialog.SetPasswordUnreadable();
    return dialog.exec() == QDialog::Accepted;
}

AccountChange Written(const CAccountState& state, CTagStore& store) {
    store.WriteAccount(state.email, state.password, state.dontConnect);
    store.Flush();
    return state.dontConnect ? AccountChange::LogOut : AccountChange::LogIn;
}

}  // namespace

AccountChange AccountAtStartUp(const CAccountData& loaded, CAccountState& state,
                               const CAccountContext& context) {
    if (loaded.DontConn) {
        state.dontConnect = true;
        return AccountChange::None;
    }
    state.dontConnect = false;
    if (!loaded.Email.empty() && !loaded.passwordUnreadable) {
        state.email = loaded.Email;
        state.password = loaded.Password;
        ProtectPlainPassword(loaded, context.store);
        return AccountChange::LogIn;
    }
    // No account, or one whose password this computer cannot read (key file lost, another
    // machine, altered value): logging in with an empty password would only earn a refusal.
    state.email = loaded.Email;
    state.password.clear();
    DebugLog("No account stored: asking for one at start-up\n");
    if (RunDialog(state.email, state.password, state.dontConnect, context,
                  loaded.passwordUnreadable)) {
        // Nothing was logged in yet, so switching off needs no logout.
        return Written(state, context.store) == AccountChange::LogIn ? AccountChange::LogIn
                                                                     : AccountChange::None;
    }
    // Only the switch: whatever else the file holds under Account stays as it is.
    context.store.Ini().SetString("Account", "DontConn", state.dontConnect ? "1" : "0");
    context.store.Flush();
    state.dontConnect = true;  // for this run, whatever the box said
    DebugLog("Account dialog cancelled at start-up: online features off for this run\n");
    return AccountChange::None;
}

AccountChange CreateAccountFromMenu(CAccountState& state, const CAccountContext& context) {
    std::string email;
    std::string password;
    if (!RunDialog(email, password, state.dontConnect, context)) return AccountChange::None;
    state.email = std::move(email);
    state.password = std::move(password);
    return Written(state, context.store);
}

AccountChange UpdateAccountFromMenu(CAccountState& state, const CAccountContext& context) {
    // The dialog changes the strings only on OK.
    if (!RunDialog(state.email, state.password, state.dontConnect, context)) {
        return AccountChange::None;
    }
    return Written(state, context.store);
}

void ApplyAccountChange(CCloudService& cloud, const CAccountState& state, AccountChange change,
                        const CTagTable& table) {
    cloud.SetAccount(state.email, state.password);
    cloud.SetDontConnect(state.dontConnect);
    switch (change) {
        case AccountChange::LogIn:
            cloud.Login(table);
            break;
        case AccountChange::LogOut:
            cloud.Logout(false);
            break;
        case AccountChange::None:
            break;
    }
}

}  // namespace kestrova
