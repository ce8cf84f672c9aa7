// The protocol-1 key file reader on files written by the test's own writer
// from libcrypto keys: the three protections, passphrases, and short,
// truncated or malformed files.
#include "ssh/keys/authfile_rsa1.h"
#include "ssh/keys/authfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "rsa1_key_file.h"
#include "ssh/keys/key.h"
#include "ssh/wire/xmalloc.h"
#include "ssh1_test_support.h"

namespace {

class Rsa1KeyFileTest : public Ssh1Test {
  protected:
    void SetUp() override {
        Ssh1Test::SetUp();
        char pattern[] = "/tmp/quenlor-ssh1-keys-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const std::string& file : files_) unlink(file.c_str());
        rmdir(dir_.c_str());
        Ssh1Test::TearDown();
    }

    std::string Write(const std::string& bytes) {
        std::string path = dir_ + "/key" + std::to_string(files_.size());
        std::ofstream(path, std::ios::binary) << bytes;
        files_.push_back(path);
        return path;
    }

    // Reads the private key; on success checks it against `expected` and
    // returns the comment; "<false>" when the reader refused.
    std::string ReadPrivate(const std::string& path, const char* passphrase, const RSA* expected) {
        KeyPtr key(key_new(KEY_RSA));
        char* comment = nullptr;
        if (!load_rsa1_private_key_file(path.c_str(), passphrase, key.get(), &comment))
            return "<false>";
        XmallocPtr<char> owned(comment);
        const RSA* got = key->rsa;
        int part = 0;
        for (auto get : {RSA_get0_n, RSA_get0_e, RSA_get0_d, RSA_get0_p, RSA_get0_q, RSA_get0_iqmp,
                         RSA_get0_dmp1, RSA_get0_dmq1})
            EXPECT_EQ(BN_cmp(get(got), get(expected)), 0) << "part " << part++;
        EXPECT_EQ(RSA_check_key(const_cast<RSA*>(got)), 1);
        return comment;
    }

    std::string ReadPublic(const std::string& path, const RSA* expected) {
        KeyPtr key(key_new(KEY_RSA));
        char* comment = nullptr;
        if (!load_rsa1_public_key(path.c_str(), key.get(), &comment)) return "<false>";
        XmallocPtr<char> owned(comment);
        EXPECT_EQ(BN_cmp(RSA_get0_n(key->rsa), RSA_get0_n(expected)), 0);
        EXPECT_EQ(BN_cmp(RSA_get0_e(key->rsa), RSA_get0_e(expected)), 0);
        EXPECT_EQ(RSA_get0_d(key->rsa), nullptr);
        return comment;
    }

    // The debug lines written while `body` runs.
    std::string DebugOutput(const std::function<void()>& body) {
        log_set_level(SYSLOG_LEVEL_DEBUG);
        std::string out = StderrOf(body);
        log_set_level(SYSLOG_LEVEL_INFO);
        return out;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(Rsa1KeyFileTest, EveryProtectionOpensUnderTheEmptyPassphrase) {
    RSA* key = SharedRsa(1024);
    for (int cipher : {0, 3, 6}) {
        Rsa1KeyFileLayout layout;
        layout.cipher = cipher;
        layout.comment = "user@host cipher " + std::to_string(cipher);
        std::string path = Write(Rsa1KeyFile(key, layout));
        EXPECT_EQ(ReadPrivate(path, "", key), layout.comment);
        EXPECT_EQ(ReadPublic(path, key), layout.comment);
    }
}

// The generic reader hands RSA keys to the protocol-1 reader.
TEST_F(Rsa1KeyFileTest, TheGenericReaderOpensProtocolOneFiles) {
    RSA* expected = SharedRsa(1024);
    std::string path = Write(Rsa1KeyFile(expected, Rsa1KeyFileLayout{}));
    KeyPtr key(key_new(KEY_RSA));
    ASSERT_TRUE(load_private_key_file(path.c_str(), "", key.get(), nullptr));
    EXPECT_EQ(BN_cmp(RSA_get0_d(key->rsa), RSA_get0_d(expected)), 0);
    EXPECT_FALSE(load_private_key_file((path + ".missing").c_str(), "", key.get(), nullptr));
}

TEST_F(Rsa1KeyFileTest, AProtectedFileOpensOnlyWithItsPassphrase) {
    RSA* key = SharedRsa(768);
    for (int cipher : {3, 6}) {
        Rsa1KeyFileLayout layout;
        layout.cipher = cipher;
        layout.passphrase = "correct horse";
        std::string path = Write(Rsa1KeyFile(key, layout));
        EXPECT_EQ(ReadPrivate(path, "correct horse", key), "test key");
        // The empty passphrase of a login fails without a word; a wrong one is told.
        std::string quiet = DebugOutput([&] { EXPECT_EQ(ReadPrivate(path, "", key), "<false>"); });
        EXPECT_EQ(quiet, "");
        std::string told =
            DebugOutput([&] { EXPECT_EQ(ReadPrivate(path, "battery", key), "<false>"); });
        EXPECT_EQ(told, "debug: Bad passphrase supplied for key file " + path + ".\r\n");
        // The public head is not protected.
        EXPECT_EQ(ReadPublic(path, key), "test key");
    }
}

TEST_F(Rsa1KeyFileTest, ShortFilesAndOtherIdentificationsAreRefused) {
    RSA* key = SharedRsa(768);
    std::string good = Rsa1KeyFile(key);
    std::string other_version = good;
    other_version[30] = '0';  // "... FORMAT 1.0\n"
    std::string no_zero = good;
    no_zero[32] = ' ';
    for (const std::string& bytes :
         {std::string(), good.substr(0, 32), other_version, no_zero,
          std::string("-----BEGIN DSA PRIVATE KEY-----\n") + std::string(100, 'A')}) {
        std::string path = Write(bytes);
        std::string out = DebugOutput([&] {
            EXPECT_EQ(ReadPrivate(path, "", key), "<false>");
            EXPECT_EQ(ReadPublic(path, key), "<false>");
        });
        EXPECT_EQ(out,
                  "debug: Bad key file " + path + ".\r\ndebug: Bad key file " + path + ".\r\n");
    }
    // A file that does not open gives false without any line.
    std::string missing = dir_ + "/missing";
    EXPECT_EQ(DebugOutput([&] { EXPECT_EQ(ReadPrivate(missing, "", key), "<false>"); }), "");
    EXPECT_EQ(ReadPublic(missing, key), "<false>");
}

// Under AddressSanitizer this also proves that no prefix is read past its end.
TEST_F(Rsa1KeyFileTest, EveryTruncationIsRefused) {
    RSA* key = SharedRsa(768);
    for (int cipher : {0, 3}) {
        Rsa1KeyFileLayout layout;
        layout.cipher = cipher;
        // An empty comment ends the head exactly at its length word.
        if (cipher == 3) layout.comment = "";
        std::string bytes = Rsa1KeyFile(key, layout);
        size_t head = Rsa1KeyFileHead(key, layout).size();
        for (size_t length = 0; length < bytes.size(); length++) {
            std::string path = Write(bytes.substr(0, length));
            EXPECT_EQ(ReadPrivate(path, "", key), "<false>") << length;
            EXPECT_EQ(ReadPublic(path, key), length >= head ? layout.comment : "<false>") << length;
            unlink(path.c_str());
            files_.pop_back();
        }
    }
}

TEST_F(Rsa1KeyFileTest, MalformedFieldsAreRefused) {
    RSA* key = SharedRsa(768);
    auto refused = [&](const std::string& bytes) {
        return ReadPrivate(Write(bytes), "", key) == "<false>";
    };
    Rsa1KeyFileLayout layout;
    layout.bad_check = true;
    EXPECT_TRUE(refused(Rsa1KeyFile(key, layout)));

    std::string good = Rsa1KeyFile(key);
    size_t head = Rsa1KeyFileHead(key, {}).size();
    // A modulus whose bit count claims more bytes than the file has.
    std::string long_n = good;
    long_n[33 + 9] = '\x7f';
    EXPECT_TRUE(refused(long_n));
    EXPECT_EQ(ReadPublic(Write(long_n), key), "<false>");
    // A comment longer than the file.
    std::string long_comment = good;
    long_comment[head - 8 - 2] = '\x10';  // 4104 bytes
    EXPECT_TRUE(refused(long_comment));
    // A private part that is not whole blocks.
    EXPECT_TRUE(refused(good + std::string(3, '\0')));
    // Primes that do not multiply to the modulus.
    std::string other_primes = good;
    other_primes[good.size() - 20] ^= 0x40;
    EXPECT_TRUE(refused(other_primes));
    // A file too large to be a key file.
    EXPECT_TRUE(refused(good + std::string(kMaxKeyFileSize, '\0')));
    // A key record of another type is never filled.
    KeyPtr dsa(key_new(KEY_DSA));
    EXPECT_FALSE(load_rsa1_private_key_file(Write(good).c_str(), "", dsa.get(), nullptr));
    EXPECT_FALSE(load_rsa1_public_key(Write(good).c_str(), dsa.get(), nullptr));
}

TEST_F(Rsa1KeyFileTest, CiphersOutsideTheProtocolOneSetAreRefused) {
    RSA* key = SharedRsa(768);
    for (int cipher : {2, 9, 200}) {
        Rsa1KeyFileLayout layout;
        layout.cipher = cipher;
        std::string path = Write(Rsa1KeyFile(key, layout));
        std::string name = cipher == 2 ? "des" : cipher == 9 ? "3des-cbc" : "unknown";
        EXPECT_EQ(DebugOutput([&] { EXPECT_EQ(ReadPrivate(path, "", key), "<false>"); }),
                  "debug: Unsupported cipher " + name + " used in key file " + path + ".\r\n");
    }
    // IDEA passes the check and is then refused by the keying itself.
    Rsa1KeyFileLayout idea;
    idea.cipher = 1;
    std::string path = Write(Rsa1KeyFile(key, idea));
    EXPECT_EQ(FatalMessage([&] { ReadPrivate(path, "", key); }),
              "cipher_set_key: unknown cipher: idea");
}

TEST_F(Rsa1KeyFileTest, AFailedReadLeavesTheKeyAsItWas) {
    RSA* key = SharedRsa(768);
    KeyPtr target(key_new(KEY_RSA));
    ASSERT_TRUE(load_rsa1_public_key(Write(Rsa1KeyFile(key)).c_str(), target.get(), nullptr));
    RSA* before = target->rsa;
    Rsa1KeyFileLayout layout;
    layout.bad_check = true;
    EXPECT_FALSE(load_rsa1_private_key_file(Write(Rsa1KeyFile(key, layout)).c_str(), "",
                                            target.get(), nullptr));
    EXPECT_EQ(target->rsa, before);
    EXPECT_EQ(BN_cmp(RSA_get0_n(target->rsa), RSA_get0_n(key)), 0);
}

}  // namespace
