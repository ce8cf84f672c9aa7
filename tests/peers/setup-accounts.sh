#!/usr/bin/env bash
# Prepares the test account, keys and files every test server uses.  Idempotent: keys are
# made only when missing, the password, authorized keys and home files are rewritten each time.
# Needs root (useradd, chpasswd, files in the account's home).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

if [ "$(id -u)" != 0 ]; then
  echo "setup-accounts.sh: must run as root" >&2
  exit 1
fi

PY=$QUENLOR_PEERS_PYTHON
STATE=$QUENLOR_PEERS_STATE
mkdir -p "$STATE"
chmod 755 "$STATE"

# --- the account ---
if ! id "$QUENLOR_TEST_USER" >/dev/null 2>&1; then
  useradd -m -d "$QUENLOR_TEST_HOME" -s /bin/bash "$QUENLOR_TEST_USER"
fi
home=$(getent passwd "$QUENLOR_TEST_USER" | cut -d: -f6)
if [ "$home" != "$QUENLOR_TEST_HOME" ]; then
  echo "setup-accounts.sh: $QUENLOR_TEST_USER exists with home $home, not $QUENLOR_TEST_HOME" >&2
  exit 1
fi
if [ "$(getent passwd "$QUENLOR_TEST_USER" | cut -d: -f7)" != /bin/bash ]; then
  usermod -s /bin/bash "$QUENLOR_TEST_USER"
fi
echo "$QUENLOR_TEST_USER:$QUENLOR_TEST_PASSWORD" | chpasswd

# --- SSH-2 keys: 1024-bit DSA in the PEM form ("BEGIN DSA PRIVATE KEY") ---
dsa_key() {  # file comment
  if ! head -n 1 "$1" 2>/dev/null | grep -q '^-----BEGIN DSA PRIVATE KEY-----$'; then
    rm -f "$1" "$1.pub"
    ssh-keygen -q -t dsa -b 1024 -N '' -m PEM -C "$2" -f "$1"
  fi
  chmod 600 "$1"
  chmod 644 "$1.pub"
}
dsa_key "$QUENLOR_HOST_DSA_KEY" quenlor-test-host
dsa_key "$QUENLOR_USER_DSA_KEY" quenlor-test-user
install -m 644 "$QUENLOR_USER_DSA_PUB" "$QUENLOR_AUTHORIZED_KEYS"

# --- SSH-1 keys: the user's RSA key file (format 1.1, cipher 0) and the peer's host key ---
if ! head -c 32 "$QUENLOR_USER_RSA1_KEY" 2>/dev/null | grep -q 'SSH PRIVATE KEY FILE FORMAT 1.1'; then
  "$PY" "$QUENLOR_PEERS_DIR/rsa1_keyfile.py" --bits 1024 --comment quenlor-test-rsa1 \
    "$QUENLOR_USER_RSA1_KEY" "$QUENLOR_USER_RSA1_PUB"
fi
install -m 644 "$QUENLOR_USER_RSA1_PUB" "$QUENLOR_SSH1_AUTHORIZED_KEYS"
"$PY" - "$QUENLOR_PEERS_DIR" "$QUENLOR_SSH1_HOST_KEY" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
import ssh1_peer
ssh1_peer.load_or_make_host_key(sys.argv[2], 1024)
EOF

# --- the account's home: a fixed prompt and the files the end-to-end tests read ---
H=$QUENLOR_TEST_HOME
cat >"$H/.bashrc" <<EOF
# Test account of Quenlor's end-to-end tests: a fixed prompt, nothing else.
PS1='$QUENLOR_TEST_PROMPT'
EOF
cat >"$H/.profile" <<'EOF'
# Login shells read this; the interactive settings are in .bashrc.
if [ -n "$BASH_VERSION" ] && [ -f "$HOME/.bashrc" ]; then . "$HOME/.bashrc"; fi
EOF
# Old hosts do not switch terminals into bracketed-paste mode; neither does this account.
echo 'set enable-bracketed-paste off' >"$H/.inputrc"
: >"$H/.hushlogin"   # no message of the day or last-login line after a telnet login
rm -f "$H/.bash_logout"

"$PY" - "$QUENLOR_PEERS_DIR/files/cyrillic.txt" "$QUENLOR_KOI8R_FILE" \
  "$QUENLOR_CYRILLIC_UTF8_FILE" "$QUENLOR_LINES200_FILE" "$QUENLOR_BIG_FILE" <<'EOF'
import os, sys
source, koi8r, utf8, lines200, big = sys.argv[1:]
text = open(source, encoding="utf-8").read()
open(koi8r, "wb").write(text.encode("koi8_r"))
open(utf8, "wb").write(text.encode("utf-8"))
open(lines200, "w").write("".join("line %03d\n" % i for i in range(1, 201)))
# 250 000 lines of 79 characters and a line feed: 20 000 000 bytes, no line wider than 80.
size = 20_000_000
if not os.path.exists(big) or os.path.getsize(big) != size:
    with open(big + ".tmp", "w") as f:
        body = " the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOP"
        for i in range(size // 80):
            f.write("%07d%s\n" % (i, body))
    os.replace(big + ".tmp", big)
EOF
chown -R "$QUENLOR_TEST_USER:" "$H"
echo "setup-accounts.sh: account $QUENLOR_TEST_USER and keys in $STATE ready"
