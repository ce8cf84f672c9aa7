// Feeds what an SSH-1 server may send to the whole protocol-1 client: the
// connection's Login (public key message, session key confirmation, the
// authentication answers, the pseudo-terminal answer) and then its GetBuffer
// loop (data, exit status). The only allowed way out of bad input is an
// exception (`fatal` or the connection's ThrowError); crashes, hangs, leaks
// and undefined behaviour are bugs.
//
// The connection is a real TSSH1Connection on a loopback socket, used only
// for the identification lines; the packet layer's raw reads and writes are
// served here. Input layout: byte 0 picks the mode and the host's
// authentication type, the rest is
//   raw mode:      the server's bytes after its identification, in plaintext;
//   scripted mode: messages (16-bit big-endian length, then the message
//                  number and payload) that a server with fixed keys sends,
//                  one whenever the client waits for data, after it has
//                  answered the session key correctly (so they arrive under
//                  3DES like a real server's).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "base/exception.h"
#include "config/host_config.h"
#include "ssh/connection/ssh1_connection.h"
#include "ssh/transport/cipher.h"
#include "ssh/transport/packet.h"
#include "ssh/transport/ssh1.h"
#include "ssh/wire/bufaux.h"
#include "ssh/wire/xmalloc.h"

namespace {

RSA* g_server_key = nullptr;  // 512 bits
RSA* g_host_key = nullptr;    // 768 bits
RSA* g_user_key = nullptr;    // kUserKey, written to g_key_file with cipher 0
int g_listen_fd = -1;
int g_port = 0;
char g_key_file[] = "/tmp/quenlor-ssh1-fuzz-key-XXXXXX";

// A fixed 512-bit user key, so that seed inputs can carry a challenge that
// decrypts under it.
const char kUserKey[] =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIIBOwIBAAJBALkFuSjDk1LWfZTZHZHbvZsR66gVfRVT8/zBKV72cab+DNoq6Iwz\n"
    "lmrTw4Ys4WmsjJ7EFMgfxkP0fA9VJiLB2isCAwEAAQJAd2dAJRSCIPWXOdYcBSNg\n"
    "a5DXGjQz8u2pCbbGsigtFGzKfL6flbauh2sLowq+Ah7VewntI+RY1ICwvIYyeB4V\n"
    "0QIhAN30JuE4XCn4H2XPgC+ggewDRpzJmdD5NYX5ygtajvDFAiEA1WdSjnlRufXi\n"
    "h+z9oIeoQ1uQNRMnkLyRJUoHN/3Dbi8CIQCaw95AeU46rZsnINNfYmp1qasZNLIe\n"
    "t0cNDqpF1HWLiQIhAJRSQdEAhUsImS/8CbO/VbWrOCmLbJ5uUTtnnmjOGTzFAiBR\n"
    "cMttwpTZQkR1MiYmXZqAlTj8DY3cFiLDXXMJTHPLTQ==\n"
    "-----END RSA PRIVATE KEY-----\n";

RSA* ReadUserKey() {
    BIO* bio = BIO_new_mem_buf(kUserKey, -1);
    RSA* rsa = PEM_read_bio_RSAPrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (rsa == nullptr) std::abort();
    return rsa;
}

RSA* MakeKey(int bits) {
    RSA* rsa = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    if (RSA_generate_key_ex(rsa, bits, e, nullptr) != 1) std::abort();
    BN_free(e);
    return rsa;
}

void PutMpint(std::string& out, const BIGNUM* number) {
    int bits = BN_num_bits(number);
    out += static_cast<char>(bits >> 8);
    out += static_cast<char>(bits);
    std::string bytes(static_cast<size_t>(BN_num_bytes(number)), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    out += bytes;
}

void PutInt(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

// A protocol-1 key file with the private part in clear.
void WriteKeyFile() {
    std::string file("SSH PRIVATE KEY FILE FORMAT 1.1\n", 32);
    file += '\0';
    file += '\0';  // cipher none
    PutInt(file, 0);
    PutInt(file, static_cast<uint32_t>(BN_num_bits(RSA_get0_n(g_user_key))));
    PutMpint(file, RSA_get0_n(g_user_key));
    PutMpint(file, RSA_get0_e(g_user_key));
    PutInt(file, 4);
    file += "fuzz";
    std::string secret = "\x01\x02\x01\x02";
    PutMpint(secret, RSA_get0_d(g_user_key));
    PutMpint(secret, RSA_get0_iqmp(g_user_key));
    PutMpint(secret, RSA_get0_q(g_user_key));
    PutMpint(secret, RSA_get0_p(g_user_key));
    secret.append((8 - secret.size() % 8) % 8, '\0');
    file += secret;
    int fd = mkstemp(g_key_file);
    if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()))
        std::abort();
    close(fd);
}

std::string Md5(const std::string& data) {
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string Bytes(const BIGNUM* number) {
    std::string bytes(static_cast<size_t>(BN_num_bytes(number)), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

// Private decryption with PKCS #1 v1.5; empty when it fails.
std::string Decrypt(RSA* key, const std::string& in) {
    std::string out(static_cast<size_t>(RSA_size(key)), '\0');
    int n = RSA_private_decrypt(
        static_cast<int>(in.size()), reinterpret_cast<const unsigned char*>(in.data()),
        reinterpret_cast<unsigned char*>(out.data()), key, RSA_PKCS1_PADDING);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

class FuzzConnection : public TSSH1Connection {
  public:
    FuzzConnection(const THostConfig* host, bool scripted, const uint8_t* data, size_t size)
        : TSSH1Connection(host, 0), Scripted(scripted), Data(data), Size(size) {
        Server.owner = reinterpret_cast<TSSHConnection*>(this);
        packet_set_io_hooks(&Server, ServerWrite, nullptr);
    }
    ~FuzzConnection() override { packet_free(&Server); }

    int GetBuffer(char* buffer, unsigned length, bool raw) override {
        if (!raw) return TSSH1Connection::GetBuffer(buffer, length, false);
        if (ToClient.empty()) Serve();
        size_t count = std::min<size_t>({size_t{length}, ToClient.size(), size_t{512}});
        std::memcpy(buffer, ToClient.data(), count);
        ToClient.erase(0, count);
        if (count == 0) SetState(kStateClosed);
        return static_cast<int>(count);
    }
    void PutBuffer(const char* buffer, unsigned length, bool raw) override {
        if (!raw) {
            TSSH1Connection::PutBuffer(buffer, length, false);
            return;
        }
        if (Scripted) packet_process_incoming(&Server, buffer, length);
    }

  private:
    static void ServerWrite(PacketContext* context, const void* bytes, uint32_t n) {
        reinterpret_cast<FuzzConnection*>(context->owner)
            ->ToClient.append(static_cast<const char*>(bytes), n);
    }

    void Serve() {
        if (!Scripted) {
            ToClient.assign(reinterpret_cast<const char*>(Data + Position), Size - Position);
            Position = Size;
            return;
        }
        if (!PublicKeySent) {
            PublicKeySent = true;
            SendPublicKey();
            return;
        }
        // Answer a session key as a real server would; otherwise the next message.
        int length = 0;
        for (int type; (type = packet_read_poll(&Server, &length)) != 0;) {
            if (type == SSH_CMSG_SESSION_KEY && !Keyed) {
                AcceptSessionKey();
                return;
            }
        }
        if (Position + 2 > Size) return;
        size_t n = (size_t{Data[Position]} << 8) | Data[Position + 1];
        Position += 2;
        n = std::min(n, Size - Position);
        if (n == 0) return;
        packet_start(&Server, Data[Position]);
        packet_put_raw(&Server, Data + Position + 1, static_cast<uint32_t>(n - 1));
        packet_send(&Server);
        packet_write_wait(&Server);
        Position += n;
    }

    void SendPublicKey() {
        // Byte 1 of the input (when present) sets the cipher and
        // authentication masks, so refusals of both are reached too.
        uint8_t masks = Position < Size ? Data[Position++] : 0xff;
        uint32_t ciphers = (masks & 1) ? (1u << SSH_CIPHER_3DES) | (1u << SSH_CIPHER_BLOWFISH)
                                       : (1u << SSH_CIPHER_BLOWFISH);
        uint32_t auths = static_cast<uint32_t>(masks >> 1) & 0x0e;
        std::string payload = "cookie!!";
        PutInt(payload, static_cast<uint32_t>(BN_num_bits(RSA_get0_n(g_server_key))));
        PutMpint(payload, RSA_get0_e(g_server_key));
        PutMpint(payload, RSA_get0_n(g_server_key));
        PutInt(payload, static_cast<uint32_t>(BN_num_bits(RSA_get0_n(g_host_key))));
        PutMpint(payload, RSA_get0_e(g_host_key));
        PutMpint(payload, RSA_get0_n(g_host_key));
        PutInt(payload, 0);
        PutInt(payload, ciphers);
        PutInt(payload, auths);
        SessionId =
            Md5(Bytes(RSA_get0_n(g_host_key)) + Bytes(RSA_get0_n(g_server_key)) + "cookie!!");
        packet_start(&Server, SSH_SMSG_PUBLIC_KEY);
        packet_put_raw(&Server, payload.data(), static_cast<uint32_t>(payload.size()));
        packet_send(&Server);
        packet_write_wait(&Server);
    }

    void AcceptSessionKey() {
        int cipher = packet_get_char(&Server);
        for (int i = 0; i < 8; i++) packet_get_char(&Server);
        BIGNUM* k = BN_new();
        packet_get_bignum(&Server, k, nullptr);
        std::string key = Decrypt(g_server_key, Decrypt(g_host_key, Bytes(k)));
        BN_free(k);
        if (key.empty() || key.size() > 32 || cipher != SSH_CIPHER_3DES)
            std::abort();  // a client fault
        key.insert(0, 32 - key.size(), '\0');
        for (int i = 0; i < 16; i++) key[i] ^= SessionId[i];
        packet_set_encryption_key(&Server, reinterpret_cast<const unsigned char*>(key.data()), 32,
                                  cipher);
        Keyed = true;
        packet_start(&Server, SSH_SMSG_SUCCESS);
        packet_send(&Server);
        packet_write_wait(&Server);
    }

    bool Scripted;
    const uint8_t* Data;
    size_t Size;
    size_t Position = 1;
    PacketContext Server{};
    std::string ToClient;
    std::string SessionId;
    bool PublicKeySent = false;
    bool Keyed = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_server_key = MakeKey(512);
    g_host_key = MakeKey(768);
    g_user_key = ReadUserKey();
    WriteKeyFile();
    g_listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(g_listen_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(g_listen_fd, 4) != 0 ||
        getsockname(g_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    g_port = ntohs(address.sin_port);
    std::atexit([] { unlink(g_key_file); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    THostConfig host;
    host.SetAddress("127.0.0.1");
    host.SetPort(g_port);
    host.SetUser("fuzz");
    host.SetPassword("secret");
    host.SetTerminalType("vt100");
    host.SetAuthType((data[0] & 2) ? kAuthRsa : kAuthPassword);
    host.SetKeyFile(g_key_file);

    FuzzConnection connection(&host, (data[0] & 1) != 0, data, size);
    int server = accept4(g_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (server < 0) std::abort();
    static const char kIdentification[] = "SSH-1.5-FuzzServer\n";
    if (send(server, kIdentification, sizeof kIdentification - 1, MSG_NOSIGNAL) < 0) std::abort();
    try {
        connection.Login();
        char buffer[1024];
        for (int i = 0; i < 10000 && connection.GetState() == kStateOpen; i++) {
            connection.GetBuffer(buffer, sizeof buffer, false);
            if (i == 0) connection.SetWindowSize(80, 10);
        }
    } catch (const TException&) {
    }
    close(server);
    return 0;
}
