#pragma once

// The add-tag wizard: welcome, finding (search for a factory-fresh tag and program it), naming,
// finish. The finding page's radio logic is CAssociationFinder; the pages only show it.

#include <QEvent>
#include <QWizard>
#include <QWizardPage>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "stick/StickMessages.h"
#include "stick/hid/DeviceMonitor.h"
#include "stick/packet/Packet.h"
#include "tags/AssociationFinder.h"
#include "tags/EngineInterfaces.h"

class QLabel;
class QLineEdit;
class QTimer;
class QTreeWidget;

namespace kestrova {

class CDeviceNotifier;
class CStickRadio;
class CTagGridIcons;
class CUsbStick;

// Page ids: the numbers of the original dialogs, so the finder's GoToPage(kNamingPageId) works.
inline constexpr int kWelcomePageId = 115;
inline constexpr int kFinishPageId = 116;
inline constexpr int kFindingPageId = 117;
static_assert(kNamingPageId == 118);

inline constexpr const char* kWizardTitle = "Test Wizard";

// Events the finding page posts to itself; the I/O thread's messages arrive on another thread.
inline constexpr QEvent::Type kWizardStickEventType =
    static_cast<QEvent::Type>(QEvent::User + 200 + WM_PACKET_IN);
inline constexpr QEvent::Type kWizardDeviceChangeEventType =
    static_cast<QEvent::Type>(QEvent::User + 200 + WM_DEVICECHANGE);

// The stick as the wizard uses it. CUsbStickWizardLink is the program's; tests bring a fake.
class IWizardStick {
public:
    virtual ~IWizardStick() = default;
    virtual CStickRadio& Radio() = 0;
    // Searches for the stick when it is closed; true when it is open afterwards.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual void RegisterNotifications(IStickMessageSink* sink) = 0;
    virtual void UnregisterNotifications() = 0;
    virtual std::string ErrorText(uint32_t code) = 0;
};

class CUsbStickWizardLink final : public IWizardStick {
public:
    explicit CUsbStickWizardLink(CUsbStick& stick) : stick_(stick) {}
    CStickRadio& Radio() override;
    bool Open() override;
    void Close() override;
    void RegisterNotifications(IStickMessageSink* sink) override;
    void UnregisterNotifications() override;
    std::string ErrorText(uint32_t code) override;
    // Whether a page took the stick's reports (answers meant for the window went there).
    bool TookReports() const { return tookReports_; }

private:
    CUsbStick& stick_;
    bool tookReports_ = false;
};

// Shows a message box and returns the answer. Tests replace it to answer without a window.
using WizardMessageBox =
    std::function<BoxAnswer(QWidget* parent, const std::string& text, const std::string& caption,
                            BoxIcon icon, BoxButtons buttons)>;
BoxAnswer ShowWizardMessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                               BoxIcon icon, BoxButtons buttons);

struct AddTagWizardOptions {
    // With a monitor the wizard watches device changes itself. Without one the owner forwards
    // its own notifications through CAddTagWizard::DeviceChange while the wizard is open.
    std::unique_ptr<CDeviceMonitor> deviceMonitor;
    WizardMessageBox messageBox;  // empty: ShowWizardMessageBox
};

class CAddTagWizard;

class CWelcomePage final : public QWizardPage {
    Q_OBJECT
public:
    explicit CWelcomePage(QWidget* parent = nullptr);
    int nextId() const override { return kFindingPageId; }
};

// The 48 x 48 picture: the button-face square, then the current animation frame.
class CFindingPicture final : public QWidget {
    Q_OBJECT
public:
    explicit CFindingPicture(QWidget* parent = nullptr);
    void SetFrame(int frame);
    int Frame() const { return frame_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int frame_ = 0;
};

class CFindingPage final : public QWizardPage, private IFindingPageView, private IStickMessageSink {
    Q_OBJECT
public:
    CFindingPage(CAddTagWizard& wizard, IWizardStick& stick, const AssociationBlock& block);
    ~CFindingPage() override;

    int nextId() const override { return kNamingPageId; }
    bool isComplete() const override { return nextEnabled_; }
    bool validatePage() override;

    // The wizard's page changes and its end.
    void Activate();
    void Deactivate();
    void Destroy();
    void DeviceChange(uint32_t event);

    const CAssociationFinder& Finder() const { return finder_; }
    QLabel& StatusLabel() { return *status_; }
    QTreeWidget& FoundList() { return *list_; }
    CFindingPicture& Picture() { return *picture_; }
    bool TimerActive() const;
    bool Programming() const { return programming_; }

protected:
    bool event(QEvent* event) override;

private:
    void HandleStickMessage(const StickMessage& message);
    void EndProgramming();
    void ApplyBackButton();

    // IFindingPageView
    void SetStatusText(const std::string& text) override;
    void SetButtons(bool back, bool next) override;
    void ShowFrame(int frame) override;
    void StartTimer(int timerId, int periodMs) override;
    void KillTimer(int timerId) override;
    void ClearFoundList() override;
    void AddFoundRow(const FoundTagRow& row) override;
    void SetWaitCursor(bool on) override;
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override;
    void GoToPage(int pageId) override;
    bool OpenStick() override;
    void CloseStick() override;
    std::string ErrorText(uint32_t code) override;
    // IStickMessageSink (called on the I/O thread)
    void PostStickMessage(const StickMessage& message) override;

    CAddTagWizard& wizard_;
    IWizardStick& stick_;
    CAssociationFinder finder_;
    QLabel* status_ = nullptr;
    QTreeWidget* list_ = nullptr;
    CFindingPicture* picture_ = nullptr;
    QTimer* timer_ = nullptr;
    std::unique_ptr<CTagGridIcons> icons_;
    bool created_ = false;
    bool destroyed_ = false;
    bool nextEnabled_ = false;
    bool backEnabled_ = true;
    bool programming_ = false;  // an association was sent and its answer is awaited
    bool waitCursor_ = false;
};

class CNamingPage final : public QWizardPage {
    Q_OBJECT
public:
    CNamingPage(int slaveId, QWidget* parent = nullptr);
    int nextId() const override { return kFinishPageId; }
    QLineEdit& NameEdit() { return *name_; }
    QLineEdit& CommentEdit() { return *comment_; }

private:
    QLineEdit* name_ = nullptr;
    QLineEdit* comment_ = nullptr;
};

class CFinishPage final : public QWizardPage {
    Q_OBJECT
public:
    explicit CFinishPage(QWidget* parent = nullptr);
    int nextId() const override { return -1; }
};

inline constexpr const char* kAlreadyAssociatedWarning =
    "Tag has already been associated with your Kestrova. If you want to undo the association, "
    "please finish this wizard, then right click on the new tag, and choose \"Unassociate\"";

// Construct, exec(), then Result(). While the finding page lives it is the stick's last
// registered window; it unregisters when the wizard closes.
class CAddTagWizard final : public QWizard {
    Q_OBJECT
public:
    CAddTagWizard(IWizardStick& stick, int slaveId, const AssociationBlock& block,
                  QWidget* parent = nullptr, AddTagWizardOptions options = {});
    ~CAddTagWizard() override;

    // Meaningful once the wizard has closed.
    AddTagWizardResult Result() const { return result_; }

    // A device change (kDeviceConfigChanged, kDeviceArrival, kDeviceRemoveComplete) for the
    // finding page; ignored unless that page has been shown.
    void DeviceChange(uint32_t event);

    CWelcomePage& Welcome() { return *welcome_; }
    CFindingPage& Finding() { return *finding_; }
    CNamingPage& Naming() { return *naming_; }
    CFinishPage& Finish() { return *finish_; }

    BoxAnswer AskBox(const std::string& text, const std::string& caption, BoxIcon icon,
                     BoxButtons buttons);
    // Moves on from the finding page without programming again.
    void AdvanceFromFinding();
    bool Advancing() const { return advancing_; }

public slots:
    void reject() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnPageChanged(int id);
    void FitCurrentPage();

    CWelcomePage* welcome_ = nullptr;
    CFindingPage* finding_ = nullptr;
    CNamingPage* naming_ = nullptr;
    CFinishPage* finish_ = nullptr;
    CDeviceNotifier* notifier_ = nullptr;
    WizardMessageBox messageBox_;
    AddTagWizardResult result_;
    int previousId_ = -1;
    bool advancing_ = false;
    bool ended_ = false;
    bool minimumSet_ = false;
};

// Runs the wizard modally over parent and returns what it found and what was typed.
AddTagWizardResult RunAddTagWizard(CUsbStick& stick, int slaveId, const AssociationBlock& block,
                                   QWidget* parent, AddTagWizardOptions options = {});

}  // namespace kestrova
