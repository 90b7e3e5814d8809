/*
 * Drives the update offer from the dialog to the started program, against an HTTP server on
 * loopback and with the warning and start hooks replaced by recorders. A test sets what the server
 * hands out, arms a click on Yes or No, and then enters the modal loop in which that click runs.
 * It judges the result by the outcome, the recorded warnings and starts, and the file left on
 * disk. The server answers on threads of its own, so its content is shared with the test under a
 * mutex.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/UpdateSupport.h"
#include "store/UserStore.h"
#include "tests/gui/about/GuiSupport.h"
#include "tests/support/LargerFont.h"
#include "tests/support/WidgetFit.h"
#include "tests/unit/update/TestKeys.h"
#include "ui/about/UpdateChecker.h"
#include "ui/about/UpdateFlow.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Returns the whole file. One that cannot be opened gives an empty string, so the comparison with
// the expected content is what fails.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(UpdateDownloadCounter, CountsWholeKilobytesPerChunk) {
    struct Case {
        std::vector<qint64> chunks;
        int kilobytes;
    };
    // Each chunk is rounded down by itself and the remainders are dropped. Three chunks of 1023
    // bytes therefore count 0, although their 3069 bytes hold two whole kilobytes, and {4096,
    // 4096, 2047} gives 4 + 4 + 1 = 9.
    const Case cases[] = {
        {{4096, 904}, 4}, {{1023, 1023, 1023}, 0}, {{1024}, 1}, {{4096, 4096, 2047}, 9}, {{}, 0},
    };
    for (const Case& c : cases) {
        CDownloadCounter counter;
        for (qint64 chunk : c.chunks) counter.Add(chunk);
        EXPECT_EQ(counter.kilobytes, c.kilobytes);
    }
    EXPECT_EQ(FormatDownloadedText(4).toStdString(), "Downloaded 4kB");
}

// Serves the update and its signature on a loopback port.
class CUpdateServer {
public:
    CUpdateServer() {
        server_.Get("/download/kestrova", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (pieceBytes_ == 0) {
                res.set_content(file, "application/octet-stream");
                return;
            }
            // Small pieces with a pause between them, so that they arrive one by one.
            res.set_content_provider(file.size(), "application/octet-stream",
                                     [content = file, piece = pieceBytes_](
                                         size_t offset, size_t length, httplib::DataSink& sink) {
                                         // The provider runs after the handler has returned and
                                         // released the lock, so it works on its own copies of the
                                         // content and the piece size. Each call sends one piece
                                         // and the library calls again with a higher offset: 5000
                                         // bytes in pieces of 700 take eight calls.
                                         std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                         size_t n = std::min(length, piece);
                                         return sink.write(content.data() + offset, n);
                                     });
        });
        server_.Get("/download/kestrova.sig",
                    [this](const httplib::Request&, httplib::Response& res) {
                        std::lock_guard lock(mutex_);
                        // An empty signature stands for one that was not published, and the
                        // request gets a 404 instead of an empty body.
                        if (signature.empty()) {
                            res.status = 404;
                            res.set_content("not found", "text/plain");
                            return;
                        }
                        res.set_content(signature, "application/octet-stream");
                    });
        // Bound here and not in the thread, so the port is known before the constructor returns
        // and Url() can be used at once.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~CUpdateServer() {
        // listen_after_bind() returns only once the server is stopped; joining first would wait
        // forever.
        server_.stop();
        thread_.join();
    }
    std::string Url(const char* path = "/download/kestrova") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Changes the three values under one lock, so no single request sees a mixture. The file and
    // its signature are fetched by separate requests, though, so call this between downloads and
    // not during one.
    void Set(std::string newFile, std::string newSignature, size_t pieceBytes = 0) {
        std::lock_guard lock(mutex_);
        file = std::move(newFile);
        signature = std::move(newSignature);
        pieceBytes_ = pieceBytes;
    }

private:
    // Guards file, signature and pieceBytes_. The port is set before the thread starts and does
    // not change, so Url() reads it without the lock.
    std::mutex mutex_;
    std::string file;
    std::string signature;
    size_t pieceBytes_ = 0;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Gives each test its own temporary folder, key, server and environment. Tests change the offer,
// the key or the start error after SetUp and before they run the flow.
class UpdateDialogTest : public testing::Test {
protected:
    void SetUp() override {
        test::App();
        char pattern[] = "/tmp/kestrova-updgui-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "run");
        // Sets the mode to exactly 0700, whatever the umask left on the new folder.
        fs::permissions(root_ / "run", fs::perms::owner_all);
        environment_.storeRoot = (root_ / "config").string();
        environment_.runtimeFolder = (root_ / "run").string();
        environment_.programPath = "/opt/k/kestrova";
        environment_.publicKeyPem = key_.PublicPem();
        // This folder is not created, so there are no running copies to be found in it.
        environment_.instanceFolder = (root_ / "no-copies").string();
        environment_.closeTimeoutMs = 2000;
        // Recording the text instead of showing a box keeps the flow from waiting on a modal
        // window that nobody closes.
        environment_.warn = [this](QWidget*, const QString& text) {
            warnings_.push_back(text.toStdString());
        };
        environment_.start = [this](const std::string& program,
                                    const std::vector<std::string>& arguments) {
            starts_.push_back({program, arguments});
            // The mode is read at the moment of the start, as the program would be found then. The
            // mask leaves the nine access bits and drops the set-id and sticky bits.
            startedMode_ = fs::status(program).permissions() & fs::perms::all;
            return startError_;
        };
        offer_ = {0x00090008, 0x00070006, "Fixes and improvements", server_.Url()};
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path DownloadPath() const {
        // The folder name carries the offer's two version words in decimal: 0x00090008 is 589832
        // and 0x00070006 is 458758. It has to change together with offer_.
        return root_ / "run" / "KestrovaUpdate_ver.589832.458758" / "kestrova";
    }
    CUserStore AppKey() const { return CUserStore({}, *environment_.storeRoot); }

    // Arms the click and then runs the offer. Use it only where the dialog is sure to appear: the
    // armed timer keeps polling until it finds one, so an unused click would answer the next
    // update dialog instead.
    UpdateOutcome OfferAndAnswer(bool yes, bool userAsked = true) {
        test::WhenModal<CUpdateChecker>([yes](CUpdateChecker& dialog) {
            (yes ? dialog.YesButton() : dialog.NoButton()).click();
        });
        return RunUpdateOffer(nullptr, offer_, userAsked, environment_);
    }

    fs::path root_;
    test::CTestKey key_;
    CUpdateServer server_;
    UpdateEnvironment environment_;
    VersionOffer offer_;
    std::vector<std::string> warnings_;
    std::vector<std::pair<std::string, std::vector<std::string>>> starts_;
    fs::perms startedMode_ = fs::perms::none;
    // What the fake start returns: 0 for success, otherwise an errno value.
    int startError_ = 0;
};

TEST_F(UpdateDialogTest, ShowsTheOfferWithItsTexts) {
    CUpdateChecker dialog(offer_, environment_);
    EXPECT_EQ(dialog.windowTitle(), "Update Information");
    EXPECT_EQ(dialog.MessageLabel().text(), kTextNewerVersion);
    EXPECT_EQ(dialog.DescriptionEdit().toPlainText(), "Fixes and improvements");
    EXPECT_TRUE(dialog.DescriptionEdit().isReadOnly());
    EXPECT_EQ(dialog.DoNotShowBox().text(), kTextDoNotShow);
    EXPECT_EQ(dialog.YesButton().text(), "Yes");
    EXPECT_TRUE(dialog.YesButton().isDefault());
    EXPECT_EQ(dialog.NoButton().text(), "No");
}

TEST_F(UpdateDialogTest, AtTheSmallestSizeEveryTextIsWhole) {
    for (int points : {9, 11, 14}) {
        SCOPED_TRACE(testing::Message() << points << " pt");
        // Set before the dialog is built, so its layout is worked out with this font from the
        // beginning.
        test::CLargerFont font(points);
        CUpdateChecker dialog(offer_, environment_);
        dialog.show();
        EXPECT_EQ(test::CutTexts(dialog), test::CutList{}) << "as it opens";
        EXPECT_EQ(test::CutTextsAtSmallestSize(dialog), test::CutList{});
    }
}

TEST_F(UpdateDialogTest, AutoCheckValueSetsTheBoxAndIsWrittenBack) {
    // The box is the opposite of the stored value: ticked means 0. A missing value, or one of the
    // wrong type, counts as checking switched on. What is written follows the box alone, so
    // leaving it unticked turns a stored 0 into 1.
    struct Case {
        const char* what;
        std::function<void(CUserStore&)> stored;
        bool autoCheck;
        bool tick;  // what the user leaves in the box
        uint32_t written;
    };
    const Case cases[] = {
        {"missing", [](CUserStore&) {}, true, false, 1},
        {"1", [](CUserStore& k) { k.SetDword(kAutoCheckUpdateValue, 1); }, true, false, 1},
        {"0", [](CUserStore& k) { k.SetDword(kAutoCheckUpdateValue, 0); }, false, true, 0},
        {"text \"0\" counts as missing",
         [](CUserStore& k) { k.SetString(kAutoCheckUpdateValue, "0"); }, true, false, 1},
        {"ticked, then No", [](CUserStore&) {}, true, true, 0},
        {"unticked from 0", [](CUserStore& k) { k.SetDword(kAutoCheckUpdateValue, 0); }, false,
         false, 1},
    };
    for (const Case& c : cases) {
        // Removes what the previous row wrote; otherwise the rows that store nothing would not
        // start from a missing value.
        fs::remove_all(root_ / "config");
        CUserStore key = AppKey();
        c.stored(key);
        {
            CUpdateChecker dialog(offer_, environment_);
            EXPECT_EQ(dialog.AutoCheck(), c.autoCheck) << c.what;
            EXPECT_EQ(dialog.DoNotShowBox().isChecked(), !c.autoCheck) << c.what;
            test::WhenModal<CUpdateChecker>([&](CUpdateChecker& shown) {
                // The box has to be set before the click, because No ends the dialog.
                shown.DoNotShowBox().setChecked(c.tick);
                shown.NoButton().click();
            });
            EXPECT_EQ(dialog.exec(), 0) << c.what;
        }
        // 99 is neither possible result, so a read that leaves the variable alone cannot pass.
        uint32_t value = 99;
        EXPECT_EQ(AppKey().GetDword(kAutoCheckUpdateValue, &value), CUserReadResult::Ok) << c.what;
        EXPECT_EQ(value, c.written) << c.what;
    }
}

TEST_F(UpdateDialogTest, StartUpCheckHonoursAutoCheckTheMenuAlwaysShows) {
    AppKey().SetDword(kAutoCheckUpdateValue, 0);
    // Called directly and not through OfferAndAnswer, because no dialog appears here to use up an
    // armed click.
    EXPECT_EQ(RunUpdateOffer(nullptr, offer_, false, environment_), UpdateOutcome::NotShown);
    EXPECT_EQ(OfferAndAnswer(false, true), UpdateOutcome::NotDownloaded);
    // The No just clicked wrote the box's state back, so the value is set again for the start-up
    // case.
    AppKey().SetDword(kAutoCheckUpdateValue, 1);
    EXPECT_EQ(OfferAndAnswer(false, false), UpdateOutcome::NotDownloaded);
    EXPECT_TRUE(starts_.empty());
}

TEST_F(UpdateDialogTest, SignedDownloadIsStartedWithUpdate) {
    std::string file(4096 + 904, 'k');
    server_.Set(file, key_.Sign(file));
    // An earlier attempt's folder and file are reused and overwritten.
    fs::create_directories(DownloadPath().parent_path());
    // The old content is longer than the new 5000 bytes, so a download that did not truncate the
    // file would leave a tail of 'o' and fail the comparison below.
    std::ofstream(DownloadPath()) << std::string(20000, 'o');

    EXPECT_EQ(OfferAndAnswer(true), UpdateOutcome::Started);
    EXPECT_TRUE(warnings_.empty());
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].first, DownloadPath().string());
    EXPECT_EQ(starts_[0].second, std::vector<std::string>{"/Update"});
    EXPECT_EQ(ReadAll(DownloadPath()), file);
    // The leftover file was created with ordinary permissions, so this also shows that a reused
    // file is made executable, and for its owner only.
    EXPECT_EQ(startedMode_, fs::perms::owner_all);
}

TEST_F(UpdateDialogTest, ProgressShowsDownloadedKilobytes) {
    // Whatever pieces the network delivers, the file is taken in chunks of 4096 bytes and only
    // the last one is shorter.
    struct Case {
        size_t size;
        size_t pieceBytes;  // 0: served in one piece
        int kilobytes;
    };
    // Counting by network piece would give 0 for pieces of 700 bytes, yet 3 * 4096 bytes must show
    // 12. 20000 bytes make four full chunks and one of 3616: 4 * 4 + 3 = 19. In 4096 + 904 the
    // last chunk adds nothing.
    const Case cases[] = {
        {3 * 4096, 0, 12},     {3 * 4096, 700, 12}, {4096 + 904, 700, 4},
        {4096 + 904, 1460, 4}, {1000, 300, 0},      {20000, 1000, 19},
    };
    for (const Case& c : cases) {
        std::string file(c.size, 'k');
        server_.Set(file, key_.Sign(file), c.pieceBytes);
        // The dialog is run directly and not through RunUpdateOffer, so that its counter, label
        // and signature can still be read after it ends.
        CUpdateChecker dialog(offer_, environment_);
        test::WhenModal<CUpdateChecker>([](CUpdateChecker& shown) { shown.YesButton().click(); });
        EXPECT_EQ(dialog.exec(), 1) << c.size << "/" << c.pieceBytes;
        EXPECT_EQ(dialog.Kilobytes(), c.kilobytes) << c.size << "/" << c.pieceBytes;
        EXPECT_EQ(dialog.MessageLabel().text().toStdString(),
                  FormatDownloadedText(c.kilobytes).toStdString())
            << c.size << "/" << c.pieceBytes;
        EXPECT_EQ(ReadAll(DownloadPath()), file) << c.size << "/" << c.pieceBytes;
        // Compares with a second signing of the same bytes, so it relies on the test key giving
        // the same signature each time.
        EXPECT_EQ(dialog.Signature().toStdString(), key_.Sign(file));
    }
}

TEST_F(UpdateDialogTest, BadOrMissingSignatureIsRefusedAndTheFileDeleted) {
    test::CTestKey stranger;
    std::string file(10000, 'k');
    struct Case {
        const char* what;
        std::string signature;
        // No value means the fixture's own key; an empty string is a value and stands for a
        // program without a publisher key.
        std::optional<std::string> key;
        SignatureCheck check;
    };
    const Case cases[] = {
        {"no signature", "", std::nullopt, SignatureCheck::Missing},
        {"someone else's", stranger.Sign(file), std::nullopt, SignatureCheck::Invalid},
        {"of other content", key_.Sign("other"), std::nullopt, SignatureCheck::Invalid},
        {"no publisher key", key_.Sign(file), std::string(), SignatureCheck::NoPublisherKey},
    };
    for (const Case& c : cases) {
        // Each row expects exactly one warning, so those of the row before must go.
        warnings_.clear();
        server_.Set(file, c.signature);
        environment_.publicKeyPem = c.key ? *c.key : key_.PublicPem();
        EXPECT_EQ(OfferAndAnswer(true), UpdateOutcome::Refused) << c.what;
        EXPECT_EQ(warnings_, std::vector<std::string>{RefusedUpdateText(c.check).toStdString()})
            << c.what;
        // A refused download must not stay on disk, where it could still be started by hand.
        EXPECT_FALSE(fs::exists(DownloadPath())) << c.what;
        EXPECT_TRUE(starts_.empty()) << c.what;
    }
}

TEST_F(UpdateDialogTest, NothingDownloadedNothingStarted) {
    struct Case {
        const char* what;
        std::string url;
    };
    // The first address is good and yields nothing only because the served file is empty. The
    // others fail before any content arrives: a scheme that is not http, a missing host and a port
    // that takes no connection. None of them produces a warning.
    const Case cases[] = {
        {"empty file", server_.Url()},
        {"not a web address", "file:///etc/passwd"},
        {"no host", "http:///download/kestrova"},
        {"nobody listening", "http://127.0.0.1:1/download/kestrova"},
    };
    server_.Set("", "");
    for (const Case& c : cases) {
        offer_.downloadUrl = c.url;
        EXPECT_EQ(OfferAndAnswer(true), UpdateOutcome::NotDownloaded) << c.what;
        EXPECT_TRUE(warnings_.empty()) << c.what;
        EXPECT_FALSE(fs::exists(DownloadPath())) << c.what;
    }
    EXPECT_TRUE(starts_.empty());
}

// The folder standing in the way is not empty, so simply removing the path cannot clear it.
TEST_F(UpdateDialogTest, DownloadFileThatCannotBeWrittenIsReported) {
    // A folder where the file should go.
    fs::create_directories(DownloadPath() / "inside");
    // No signature is needed: the outcome is NotDownloaded and not Refused, because the flow stops
    // at the write.
    server_.Set("data", "");
    EXPECT_EQ(OfferAndAnswer(true), UpdateOutcome::NotDownloaded);
    EXPECT_EQ(
        warnings_,
        std::vector<std::string>{
            FormatWriteFailedText(QString::fromStdString(DownloadPath().string())).toStdString()});
    // Spells the sentence out, because the check above takes both sides from the program's own
    // text and would miss a change in its wording.
    EXPECT_EQ(warnings_[0], "Failed to write to " + DownloadPath().string() +
                                ". Please manually remove this file.");
}

TEST_F(UpdateDialogTest, StartFailureClosesNothing) {
    std::string file(100, 'k');
    server_.Set(file, key_.Sign(file));
    // The download and its signature are good, so the flow gets as far as the start hook. The
    // hook's error then decides both the outcome and the number in the warning.
    startError_ = EACCES;
    EXPECT_EQ(OfferAndAnswer(true), UpdateOutcome::StartFailed);
    EXPECT_EQ(warnings_, std::vector<std::string>{StartFailedText(EACCES).toStdString()});
}

}  // namespace
}  // namespace kestrova
