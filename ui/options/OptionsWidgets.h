#pragma once

// Pieces shared by the two tag option dialogs.

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QUrl>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "model/TagInfo.h"
#include "model/TagTable.h"

class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QPushButton;
class QSlider;

namespace kestrova {

// Plays `sound` once at `volume` (0-255); the main window passes CTagEngine::TestAlertSound.
using TestAudioCallback = std::function<void(const std::string& sound, int volume)>;
// Opens an address in the desktop's web browser; tests replace it.
using UrlOpener = std::function<void(const QUrl& url)>;

// A text that behaves like a web link: underlined in the link colour, hand cursor, opens its
// address on a click or on Enter/Space when it has the focus.
class CHyperlinkLabel final : public QLabel {
    Q_OBJECT
public:
    CHyperlinkLabel(const QString& text, QWidget* parent = nullptr);

    void SetUrl(const QUrl& url) { url_ = url; }
    const QUrl& Url() const { return url_; }
    void SetOpener(UrlOpener opener) { opener_ = std::move(opener); }

signals:
    void activated(const QUrl& url);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Open();
    void ApplyLinkColour();

    QUrl url_;
    UrlOpener opener_;
    bool pressed_ = false;
};

// Editable e-mail box offering the known addresses in a sorted list. What the user types is
// kept as typed: no completion, no insertion into the list.
class CEmailCombo final : public QComboBox {
    Q_OBJECT
public:
    explicit CEmailCombo(QWidget* parent = nullptr);

    // Lists `known`; the text becomes `preferred`, else `fallback`, else the first entry.
    void Fill(const std::set<std::string>& known, const std::string& preferred,
              const std::string& fallback);
    // The text as stored: an entry or the opening text comes back byte for byte, even where it
    // is not valid UTF-8.
    std::string StoredText() const;

private:
    std::vector<std::pair<QString, std::string>> sources_;
};

// A trackbar over [0, maximum] at `position` (clamped), page step a fifth of the range.
void SetUpTrackbar(QSlider* slider, int maximum, int position);

// The object name a control of the option dialogs carries: "c<id>".
QString ControlName(int id);

// What both tag option dialogs are made of: the record they edit and how OK finds it again, the
// set of known addresses, the alert's e-mail and PC audio controls, and Apply to All with OK and
// Cancel along the bottom.
class CTagOptionsDialog : public QDialog {
public:
    // Control ids both dialogs use; each control carries its id as object name "c<id>".
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;
    static constexpr int kIdApplyToAll = 1024;
    static constexpr int kIdSendEmail = 1015;
    static constexpr int kIdEmail = 1019;
    static constexpr int kIdBeepPc = 1017;
    static constexpr int kIdPrivacyPolicy = 1109;
    static constexpr int kIdVolume = 1040;
    static constexpr int kIdTestAudio = 1034;

    // When the record can move while the dialog runs (rows come and go in the nested event
    // loop), OK writes to what this returns at that moment; nullptr ends the dialog as Cancel.
    void SetRecordLocator(std::function<CTagInfo*()> locate) { locate_ = std::move(locate); }
    void SetUrlOpener(UrlOpener opener);

    bool applyToAll() const { return applyToAll_; }

protected:
    CTagOptionsDialog(CTagInfo& record, std::set<std::string>& knownEmailAddresses,
                      TestAudioCallback testAudio, QWidget* parent);

    // The alert controls, children of `group`; the PC audio box has the dialog's own text.
    void BuildAlertControls(QWidget* group, const QString& beepPcText,
                            const QUrl& privacyPolicyUrl);
    // From `row` on: e-mail, the link under it, PC audio, then volume and Test Audio indented.
    void AddAlertControls(QGridLayout* grid, int row);
    // Apply to All, OK and Cancel; OK accepts and Cancel rejects.
    QHBoxLayout* BuildButtonRow();

    // Where OK writes: the located record, nullptr when it is gone. The address typed goes into
    // the known set on the way.
    CTagInfo* RecordForOk(std::string* address);
    void PlayTestAudio(const std::string& sound);

    // Finds the record at `index` again by its slave id.
    static std::function<CTagInfo*()> LocatorBySlaveId(CTagTable& table, size_t index);

    CTagInfo* record_;
    std::set<std::string>& knownEmailAddresses_;
    TestAudioCallback testAudio_;
    std::function<CTagInfo*()> locate_;
    bool applyToAll_ = false;

    QCheckBox* sendEmail_ = nullptr;
    CEmailCombo* email_ = nullptr;
    CHyperlinkLabel* privacyPolicy_ = nullptr;
    QCheckBox* beepPc_ = nullptr;
    QLabel* volumeLabel_ = nullptr;
    QSlider* volume_ = nullptr;
    QPushButton* testAudioButton_ = nullptr;
    QCheckBox* applyToAllCheck_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace kestrova
