/*
 * Checks detached Ed25519 signatures, first over content in memory and then over files, with keys
 * generated for each test. The in-memory test is a table that pairs content, signature and key
 * with the expected result, which keeps a missing signature, a wrong one and an unusable key
 * apart. The fixture adds a temporary folder for the file checks and for the environment variable
 * that names another publisher key.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/UpdateSupport.h"
#include "tests/unit/update/TestKeys.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(UpdateSignature, ChecksContentSignatureAndKey) {
    test::CTestKey publisher;
    test::CTestKey other;
    // Stops here if key generation failed, since the lines below sign with both keys.
    ASSERT_TRUE(publisher.IsValid() && other.IsValid());
    // The literal is split after "\x7f" because the "E" that follows is a hex digit and would be
    // read as part of the escape.
    const std::string content =
        "\x7f"
        "ELF the new program\n" +
        std::string(5000, 'x');
    const std::string good = publisher.Sign(content);
    std::string flipped = good;
    // Flips one bit and leaves the length at 64 bytes, so it is the verification that has to
    // notice.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    std::string tampered = content;
    // Position 4000 lies within the run of "x", so this really changes the content while its size
    // stays the same.
    tampered[4000] = 'y';

    struct Case {
        const char* what;
        std::string content, signature, key;
        SignatureCheck expected;
    };
    // An empty signature is Missing, but any other wrong length, 63 or 65 bytes or an error page,
    // is Invalid. The key cases use the good signature, so the result can only come from the key.
    const Case cases[] = {
        {"publisher's signature", content, good, publisher.PublicPem(), SignatureCheck::Valid},
        {"empty file signed", "", publisher.Sign(""), publisher.PublicPem(), SignatureCheck::Valid},
        {"file changed after signing", tampered, good, publisher.PublicPem(),
         SignatureCheck::Invalid},
        {"signature changed", content, flipped, publisher.PublicPem(), SignatureCheck::Invalid},
        {"signed by another key", content, other.Sign(content), publisher.PublicPem(),
         SignatureCheck::Invalid},
        {"no signature", content, "", publisher.PublicPem(), SignatureCheck::Missing},
        {"signature cut short", content, good.substr(0, 63), publisher.PublicPem(),
         SignatureCheck::Invalid},
        {"signature too long", content, good + "x", publisher.PublicPem(), SignatureCheck::Invalid},
        {"error page instead of a signature", content, "<html>404 Not Found</html>",
         publisher.PublicPem(), SignatureCheck::Invalid},
        {"no publisher key", content, good, "", SignatureCheck::NoPublisherKey},
        {"key text is not PEM", content, good, "not a key", SignatureCheck::NoPublisherKey},
        {"key of another kind", content, good, test::RsaPublicPem(),
         SignatureCheck::NoPublisherKey},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VerifySignature(c.content, c.signature, c.key), c.expected) << c.what;
    }
}

class UpdateSignatureFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be an array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kestrova-sig-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // The environment belongs to the whole process, and a variable left set would reach the
        // next test.
        unsetenv(kPublisherKeyVariable);
        fs::remove_all(root_);
    }
    std::string Write(const char* name, const std::string& content) {
        // The stream is a temporary that closes at the end of this statement, so the content is
        // written out before the path is returned.
        std::ofstream(root_ / name, std::ios::binary) << content;
        return (root_ / name).string();
    }
    fs::path root_;
};

TEST_F(UpdateSignatureFile, ReadsTheFileItSigns) {
    test::CTestKey publisher;
    // Longer than 65536 bytes, so a reader that stopped after one block of that size would fail
    // the check.
    std::string content(70000, 'k');
    std::string file = Write("kestrova", content);
    std::string key = publisher.PublicPem();
    EXPECT_EQ(VerifyFileSignature(file, publisher.Sign(content), key), SignatureCheck::Valid);
    EXPECT_EQ(VerifyFileSignature(file, publisher.Sign(content + "!"), key),
              SignatureCheck::Invalid);
    EXPECT_EQ(VerifyFileSignature(file, "", key), SignatureCheck::Missing);
    EXPECT_EQ(VerifyFileSignature((root_ / "absent").string(), publisher.Sign(content), key),
              SignatureCheck::Unreadable);
    // A link put where the download was is not followed.
    fs::create_symlink(file, root_ / "link");
    // The link leads to the very file that was signed, so following it would give Valid.
    EXPECT_EQ(VerifyFileSignature((root_ / "link").string(), publisher.Sign(content), key),
              SignatureCheck::Unreadable);
    fs::create_directory(root_ / "folder");
    // Uses a signature over empty content, so a folder mistaken for an empty file would pass as
    // Valid.
    EXPECT_EQ(VerifyFileSignature((root_ / "folder").string(), publisher.Sign(""), key),
              SignatureCheck::Unreadable);
}

TEST_F(UpdateSignatureFile, EnvironmentKeyReplacesTheBuiltInOne) {
    test::CTestKey publisher;
    unsetenv(kPublisherKeyVariable);
    const std::string builtIn = PublisherPublicKey();
    setenv(kPublisherKeyVariable, Write("pub.pem", publisher.PublicPem()).c_str(), 1);
    EXPECT_EQ(PublisherPublicKey(), publisher.PublicPem());
    // A variable naming no readable file leaves no key at all, not the built-in one.
    setenv(kPublisherKeyVariable, (root_ / "missing.pem").c_str(), 1);
    EXPECT_EQ(PublisherPublicKey(), "");
    // Set but empty counts as not set, so the built-in key is back.
    setenv(kPublisherKeyVariable, "", 1);
    EXPECT_EQ(PublisherPublicKey(), builtIn);
}

}  // namespace
}  // namespace kestrova
