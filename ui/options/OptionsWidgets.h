#pragma once

// Pieces shared by the two tag option dialogs.

#include <QComboBox>
#include <QLabel>
#include <QUrl>
#include <functional>
#include <set>
#include <string>
#include <vector>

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

}  // namespace kestrova
