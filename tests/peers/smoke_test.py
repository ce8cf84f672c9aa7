"""Proves that every test server started by start-all.sh answers as the end-to-end tests expect.

Runs against the running servers (ctest fixture "peers"); one class per server:
  SshdTest     Debian's ssh client logs in to the legacy sshd by password and by DSA key, and
               the no-group1 sshd refuses the legacy key exchange;
  TelnetTest   telnetd shows "login:", a login works and KOI8-R bytes arrive unchanged;
  Ssh2jsTest   the npm ssh2 server accepts an "SSH-2.1-" client and lists its algorithms in
               KEXINIT (raw socket only: no SSH library is run against it);
  Ssh1Test     the SSH-1 peer, through the minimal client of ssh1_client.py: password and RSA
               logins, pty and window size records, a shell, standard error, exit status.
"""

import os
import socket
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import env  # noqa: E402
import rsa1_keyfile  # noqa: E402
import ssh1_client  # noqa: E402
import ssh1_crypto  # noqa: E402

S = env.settings()
TIMEOUT = 20

# Debian's ssh client with the algorithms of the legacy sshd (errors still reach stderr).
LEGACY_SSH = ["-o", "KexAlgorithms=diffie-hellman-group1-sha1", "-o", "HostKeyAlgorithms=ssh-dss",
              "-c", "3des-cbc", "-o", "StrictHostKeyChecking=no",
              "-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10"]


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL,
                          **kw)


class SshdTest(unittest.TestCase):
    def test_password_login(self):
        for mac in ("hmac-sha1", "hmac-md5"):
            r = run(["sshpass", "-p", S.TEST_PASSWORD, "ssh", *LEGACY_SSH, "-m", mac,
                     "-o", "PubkeyAuthentication=no", "-p", str(S.SSHD_PORT),
                     "%s@127.0.0.1" % S.TEST_USER, "echo ok; id -un"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.decode().split(), ["ok", S.TEST_USER])

    def test_dsa_key_login(self):
        r = run(["ssh", *LEGACY_SSH, "-m", "hmac-sha1", "-i", S.USER_DSA_KEY,
                 "-o", "IdentitiesOnly=yes", "-o", "PubkeyAcceptedAlgorithms=ssh-dss",
                 "-o", "BatchMode=yes", "-p", str(S.SSHD_PORT), "%s@127.0.0.1" % S.TEST_USER,
                 "echo ok"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"ok\n")
        with open(S.USER_DSA_KEY) as f:
            self.assertEqual(f.readline().strip(), "-----BEGIN DSA PRIVATE KEY-----")

    def test_wrong_password_is_refused(self):
        r = run(["sshpass", "-p", "not-" + S.TEST_PASSWORD, "ssh", *LEGACY_SSH,
                 "-o", "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=1",
                 "-p", str(S.SSHD_PORT), "%s@127.0.0.1" % S.TEST_USER, "echo ok"])
        self.assertNotEqual(r.returncode, 0)
        self.assertNotIn(b"ok", r.stdout)

    def test_nokex_server_refuses_group1(self):
        r = run(["ssh", *LEGACY_SSH, "-o", "BatchMode=yes", "-p", str(S.SSHD_NOKEX_PORT),
                 "%s@127.0.0.1" % S.TEST_USER, "true"])
        self.assertEqual(r.returncode, 255)
        self.assertIn(b"no matching key exchange method found", r.stderr)


# ---- telnet ----

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


class TelnetClient:
    """Refuses every option (WONT / DONT) and collects the data bytes."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.pending = b""
        self.data = bytearray()
        self.options_seen = set()

    def close(self):
        self.sock.close()

    def _parse(self):
        buf, i = self.pending, 0
        while i < len(buf):
            if buf[i] != IAC:
                self.data.append(buf[i])
                i += 1
                continue
            if i + 1 >= len(buf):
                break
            cmd = buf[i + 1]
            if cmd in (DO, DONT, WILL, WONT):
                if i + 2 >= len(buf):
                    break
                opt = buf[i + 2]
                self.options_seen.add((cmd, opt))
                if cmd == DO:
                    self.sock.sendall(bytes([IAC, WONT, opt]))
                elif cmd == WILL:
                    self.sock.sendall(bytes([IAC, DONT, opt]))
                i += 3
            elif cmd == SB:
                end = buf.find(bytes([IAC, SE]), i)
                if end < 0:
                    break
                i = end + 2
            elif cmd == IAC:
                self.data.append(IAC)
                i += 2
            else:
                i += 2
        self.pending = buf[i:]

    def wait_for(self, text, deadline=TIMEOUT):
        """Data bytes up to and including `text`, removed from the collected data."""
        end = time.monotonic() + deadline
        while text not in self.data:
            if time.monotonic() > end:
                raise AssertionError("no %r within %d s; got %r" % (text, deadline, bytes(self.data)))
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("closed before %r; got %r" % (text, bytes(self.data)))
            self.pending += chunk
            self._parse()
        cut = self.data.index(text) + len(text)
        got = bytes(self.data[:cut])
        del self.data[:cut]
        return got

    def send_line(self, text):
        self.sock.sendall(text.encode() + b"\r\n")


class TelnetTest(unittest.TestCase):
    def test_refused_port_is_closed(self):
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", S.REFUSED_PORT), timeout=TIMEOUT).close()

    def test_login_prompt_after_negotiation(self):
        c = TelnetClient(S.TELNET_PORT)
        self.addCleanup(c.close)
        c.wait_for(b"login: ")
        # The daemon asks for the options the telnet tests rely on.
        for option in (24, 39, 31):  # TERMINAL-TYPE, NEW-ENVIRON, NAWS
            self.assertIn((DO, option), c.options_seen)

    def test_login_and_koi8r_bytes_arrive_unchanged(self):
        c = TelnetClient(S.TELNET_PORT)
        self.addCleanup(c.close)
        c.wait_for(b"login: ")
        c.send_line(S.TEST_USER)
        c.wait_for(b"Password:")
        c.send_line(S.TEST_PASSWORD)
        prompt = S.TEST_PROMPT.encode()
        c.wait_for(prompt)
        # The quotes keep the echoed command line from matching the end marker.
        c.send_line('cat koi8r.txt; echo END-OF-""FILE')
        out = c.wait_for(b"END-OF-FILE\r\n")
        with open(S.KOI8R_FILE, "rb") as f:
            expected = f.read().replace(b"\n", b"\r\n")
        self.assertTrue(out.endswith(b"\r\n" + expected + b"END-OF-FILE\r\n"), out)
        self.assertIn(b"\xff", expected)  # a doubled IAC on the wire, undone by the client
        c.send_line("exit")


# ---- npm ssh2 server ----

def read_kexinit(port):
    """(server identification, name lists of the server's KEXINIT) after sending "SSH-2.1-"."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
        s.sendall(b"SSH-2.1-QuenlorPeerCheck\r\n")
        buf = b""
        while b"\n" not in buf:
            chunk = s.recv(1)
            if not chunk:
                raise AssertionError("closed during identification")
            buf += chunk
        ident = buf.rstrip(b"\r\n").decode()
        buf = b""
        while len(buf) < 4 or len(buf) < 4 + struct.unpack(">I", buf[:4])[0]:
            chunk = s.recv(4096)
            if not chunk:
                raise AssertionError("closed before KEXINIT (identification refused?)")
            buf += chunk
    length, pad = struct.unpack(">IB", buf[:5])
    payload = buf[5:4 + length - pad]
    if payload[0] != 20:
        raise AssertionError("first packet is %d, not KEXINIT" % payload[0])
    pos, lists = 17, []
    for _ in range(10):
        n = struct.unpack(">I", payload[pos:pos + 4])[0]
        lists.append(payload[pos + 4:pos + 4 + n].decode().split(","))
        pos += 4 + n
    names = ["kex", "hostkey", "enc_cs", "enc_sc", "mac_cs", "mac_sc", "comp_cs", "comp_sc"]
    return ident, dict(zip(names, lists))


class Ssh2jsTest(unittest.TestCase):
    def check(self, port, ciphers, macs):
        ident, k = read_kexinit(port)
        self.assertTrue(ident.startswith("SSH-2.0-"), ident)
        # The package also announces the strict-kex marker of OpenSSH (not an algorithm).
        self.assertEqual([n for n in k["kex"] if not n.startswith("kex-strict-")],
                         ["diffie-hellman-group1-sha1"])
        self.assertEqual(k["hostkey"], ["ssh-dss"])
        self.assertEqual(set(k["enc_cs"]), set(ciphers))
        self.assertEqual(set(k["enc_sc"]), set(ciphers))
        self.assertEqual(set(k["mac_cs"]), set(macs))
        self.assertEqual(set(k["mac_sc"]), set(macs))
        self.assertEqual(k["comp_cs"], ["none"])

    def test_main_port_offers_all_four_ciphers(self):
        self.check(S.SSH2JS_PORT, ["blowfish-cbc", "cast128-cbc", "arcfour", "3des-cbc"],
                   ["hmac-sha1", "hmac-md5"])

    def test_single_algorithm_ports(self):
        both = ["hmac-sha1", "hmac-md5"]
        self.check(S.SSH2JS_BLOWFISH_PORT, ["blowfish-cbc"], both)
        self.check(S.SSH2JS_CAST128_PORT, ["cast128-cbc"], both)
        self.check(S.SSH2JS_ARCFOUR_PORT, ["arcfour"], both)
        self.check(S.SSH2JS_HMACMD5_PORT,
                   ["blowfish-cbc", "cast128-cbc", "arcfour", "3des-cbc"], ["hmac-md5"])


# ---- SSH-1 peer ----

class Ssh1Test(unittest.TestCase):
    def client(self, port, cipher):
        c = ssh1_client.Client(port, timeout=TIMEOUT)
        self.addCleanup(c.close)
        c.start_encryption(cipher)
        return c

    def pty_records(self):
        with open(S.SSH1_PTY_FILE) as f:
            return f.read().splitlines()

    def test_password_login_shell_as_test_user(self):
        c = self.client(S.SSH1_PORT, ssh1_crypto.CIPHER_3DES)
        self.assertFalse(c.user(S.TEST_USER))
        self.assertTrue(c.password(S.TEST_PASSWORD))
        # Unusual sizes, so that records of other sessions cannot be taken for these.
        self.assertTrue(c.request_pty("cons25r", 31, 97))
        c.exec_shell()
        c.window_size(11, 83)
        c.stdin(b"stty size; id -un; echo T=$TERM; exit 5\n")
        out, err, status = c.read_until_exit()
        self.assertEqual(status, 5)
        self.assertEqual(err, S.SSH1_BANNER.encode() + b"\r\n")
        self.assertIn(S.TEST_PROMPT.encode(), out)
        self.assertRegex(out, rb"[\r\n]11 83\r\n%s\r\nT=cons25r\r\n" % S.TEST_USER.encode())
        records = self.pty_records()
        self.assertIn("pty cons25r 31 97", records)
        self.assertIn("window 11 83", records)
        self.assertLess(records.index("pty cons25r 31 97"), records.index("window 11 83"))

    def test_wrong_password_is_refused(self):
        c = self.client(S.SSH1_PORT, ssh1_crypto.CIPHER_3DES)
        self.assertFalse(c.user(S.TEST_USER))
        self.assertFalse(c.password("not-" + S.TEST_PASSWORD))

    def test_rsa_login_with_the_key_file(self):
        with open(S.USER_RSA1_KEY, "rb") as f:
            key, comment = rsa1_keyfile.decode_private(f.read())
        self.assertEqual(comment, "quenlor-test-rsa1")
        c = self.client(S.SSH1_PORT, ssh1_crypto.CIPHER_3DES)
        self.assertFalse(c.user(S.TEST_USER))
        self.assertTrue(c.rsa(key))
        c.exec_command("echo rsa-ok; exit 0")
        out, _, status = c.read_until_exit()
        self.assertEqual((out, status), (b"rsa-ok\r\n", 0))

    def test_no3des_port_offers_blowfish_only(self):
        c = ssh1_client.Client(S.SSH1_NO3DES_PORT, timeout=TIMEOUT)
        self.addCleanup(c.close)
        keys = c.read_public_key()
        self.assertEqual(keys.cipher_mask, 1 << ssh1_crypto.CIPHER_BLOWFISH)
        self.assertEqual((keys.server_bits, keys.host_bits), (768, 1024))
        c.start_encryption(ssh1_crypto.CIPHER_BLOWFISH)
        self.assertFalse(c.user(S.TEST_USER))
        self.assertTrue(c.password(S.TEST_PASSWORD))
        c.exec_command("exit 2")
        self.assertEqual(c.read_until_exit()[2], 2)


if __name__ == "__main__":
    unittest.main()
