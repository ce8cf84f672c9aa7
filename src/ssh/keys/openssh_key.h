// OpenSSH's own private key format: "-----BEGIN OPENSSH PRIVATE KEY-----",
// base64 of "openssh-key-v1\0", cipher and KDF names, KDF options, the
// public keys and the private section, plain or encrypted with a key and IV
// from bcrypt_pbkdf (aes256-ctr by default; the other AES-CTR and AES-CBC
// forms are read too).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ssh/keys/blob.h"
#include "ssh/keys/user_key.h"

enum class KeyFileStatus {
    kOk,
    kNeedPassphrase,  // encrypted and no passphrase was given
    kBadPassphrase,   // the check words differ after decryption
    kBadFormat,
    kUnsupported,  // a cipher, KDF or key type this client does not read
};

// The file's text holds the OpenSSH armour.
bool IsOpensshKeyText(std::string_view text);

// Parses the text of a whole file. `passphrase` null: none known yet.
KeyFileStatus ParseOpensshKeyText(std::string_view text, const std::string* passphrase,
                                  std::unique_ptr<UserKey>* key);
// The same on the decoded binary (what the armour holds).
KeyFileStatus ParseOpensshKeyBinary(const Blob& binary, const std::string* passphrase,
                                    std::unique_ptr<UserKey>* key);
