#!/usr/bin/env python3
"""POP3 clients of the gate tests, built on Python's poplib and email package.

    python3 pop3_client.py fetch PORT USER PASSWORD [--dele]
    python3 pop3_client.py load PORT USER PASSWORD CLIENTS RETRS
    python3 pop3_client.py concurrent PORT USER PASSWORD SITE_REQUEST_LOG
    python3 pop3_client.py cut PORT USER PASSWORD SITE_REQUEST_LOG
    python3 pop3_client.py timed PORT USER PASSWORD

Every mode talks to 127.0.0.1:PORT and prints tab-separated lines on stdout;
exit status 0 when the dialogue went as the mode expects, 1 otherwise (the
reason on stderr).

fetch: STAT, LIST, UIDL, every message by RETR (parsed by the email package),
then with --dele DELE of each, and QUIT:
    stat<TAB>COUNT<TAB>OCTETS
    list<TAB>N<TAB>OCTETS            uidl<TAB>N<TAB>UID
    msg<TAB>N<TAB>SUBJECT<TAB>CONTENT-TYPE<TAB>DEFECTS<TAB>ATTACHMENTS
    att<TAB>N<TAB>NAME<TAB>LENGTH<TAB>SHA256   (decoded bytes)
    dele<TAB>N<TAB>REPLY             quit<TAB>REPLY
load: CLIENTS threads connect, wait for each other, then each logs in, sends
STAT, LIST, RETR 1..RETRS (each parsed), QUIT:
    client<TAB>I<TAB>ok|failed<TAB>RETRS PARSED<TAB>ERROR
    clients-ok<TAB>N
concurrent: client A logs in and sends RETR 1; once the site's request log
shows the message page asked for, client B logs in, sends STAT and QUIT. The
events, in the order they happened:
    event<TAB>NAME
cut: logs in, sends RETR 1, waits until the site's request log shows the
message page asked for, then closes the connection without reading.
timed: logs in, STAT, RETR of every message, QUIT; prints
    seconds<TAB>WALL TIME FROM CONNECT TO QUIT<TAB>BYTES RECEIVED
audit: LIST, then per message TOP n 0, TOP n 3 and RETR n (poplib's own
line limit stays on), then LIST again, UIDL and QUIT:
    msg<TAB>N<TAB>OCTETS<TAB>LISTED BEFORE<TAB>LISTED AFTER<TAB>TOP SAME AS RETR 0|1<TAB>
        LONGEST LINE<TAB>DEFECTS
    hdr<TAB>N<TAB>FROM<TAB>SUBJECT<TAB>DATE      (decoded by the email package)
    line<TAB>N<TAB>LINE                         (every line of the message)
    uidl<TAB>N<TAB>UID                          quit<TAB>REPLY
login: USER and PASS only, then QUIT:
    pass<TAB>+OK|-ERR<TAB>REPLY
dele: DELE of each number given after the password, then QUIT:
    dele<TAB>N<TAB>REPLY                        quit<TAB>REPLY
compare: RETR of every message, each matched by its Subject with one of the
originals DIR/*.eml (given after the password) and compared by the email
package: From, To and Subject as parsed, Date as a point in time (a
zone-less date as this machine's local time), the body
text with its line ends and outer blanks left out; then UIDL and QUIT:
    same<TAB>N<TAB>ORIGINAL FILE NAME<TAB>FIELDS THAT DIFFER (blank-separated)
    uidl<TAB>N<TAB>UID                          quit<TAB>REPLY
"""

import email
import email.policy
import hashlib
import poplib
import socket
import sys
import threading
import time

HOST = "127.0.0.1"
TIMEOUT = 60  # seconds for every socket wait
WAIT_LOG = 30  # seconds to wait for the site to see a request


def connect(port, user, password):
    box = poplib.POP3(HOST, port, timeout=TIMEOUT)
    if box.getwelcome() != b"+OK":
        raise RuntimeError("greeting %r" % box.getwelcome())
    box.user(user)
    box.pass_(password)
    return box


def parse(lines):
    raw = b"\r\n".join(lines) + b"\r\n"
    return email.message_from_bytes(raw, policy=email.policy.default)


def attachments(message):
    out = []
    for part in message.walk():
        name = part.get_filename()
        if name is None:
            continue
        data = part.get_payload(decode=True) or b""
        out.append((name, len(data), hashlib.sha256(data).hexdigest()))
    return out


def defects(message):
    return sum(len(part.defects) for part in message.walk())


def clean(text):
    return str(text).replace("\t", " ").replace("\r", " ").replace("\n", " ")


def fetch(port, user, password, dele):
    box = connect(port, user, password)
    count, octets = box.stat()
    print("stat\t%d\t%d" % (count, octets))
    for line in box.list()[1]:
        n, size = line.decode().split()
        print("list\t%s\t%s" % (n, size))
    for line in box.uidl()[1]:
        n, uid = line.decode().split(None, 1)
        print("uidl\t%s\t%s" % (n, uid))
    for n in range(1, count + 1):
        message = parse(box.retr(n)[1])
        found = attachments(message)
        print("msg\t%d\t%s\t%s\t%d\t%d" % (n, clean(message.get("Subject", "")),
                                           message.get_content_type(), defects(message),
                                           len(found)))
        for name, length, digest in found:
            print("att\t%d\t%s\t%d\t%s" % (n, name, length, digest))
    if dele:
        for n in range(1, count + 1):
            print("dele\t%d\t%s" % (n, box.dele(n).decode()))
    print("quit\t%s" % box.quit().decode())
    return 0


def load(port, user, password, clients, retrs):
    barrier = threading.Barrier(clients, timeout=TIMEOUT)
    results = [None] * clients

    def one(i):
        parsed = 0
        box = None
        try:
            box = poplib.POP3(HOST, port, timeout=TIMEOUT)
            barrier.wait()  # every client is connected before any logs in
            box.user(user)
            box.pass_(password)
            count, _ = box.stat()
            if count < retrs:
                raise RuntimeError("STAT gave %d messages" % count)
            if len(box.list()[1]) != count:
                raise RuntimeError("LIST does not match STAT")
            for n in range(1, retrs + 1):
                message = parse(box.retr(n)[1])
                if not message.get("Subject") or defects(message):
                    raise RuntimeError("RETR %d parsed badly" % n)
                parsed += 1
            box.quit()
            results[i] = ("ok", parsed, "")
        except Exception as e:  # reported, never lost
            results[i] = ("failed", parsed, clean(repr(e)))
            if box is not None:
                box.close()

    threads = [threading.Thread(target=one, args=(i,)) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    ok = 0
    for i, r in enumerate(results):
        r = r or ("failed", 0, "no result")
        ok += r[0] == "ok"
        print("client\t%d\t%s\t%d\t%s" % (i, r[0], r[1], r[2]))
    print("clients-ok\t%d" % ok)
    return 0 if ok == clients else 1


MESSAGE_PAGES = ("\t/mail/read", "\t/na/read")


def wait_for_message_page(log):
    """Waits until the site's request log shows a message page asked for."""
    deadline = time.monotonic() + WAIT_LOG
    while time.monotonic() < deadline:
        try:
            with open(log) as f:
                text = f.read()
            if any(page in text for page in MESSAGE_PAGES):
                return True
        except OSError:
            pass
        time.sleep(0.01)
    return False


def concurrent(port, user, password, log):
    events = []
    lock = threading.Lock()

    def event(name):
        with lock:
            events.append(name)

    a = connect(port, user, password)
    a.stat()
    event("a-logged-in")
    errors = []

    def retr():
        try:
            parse(a.retr(1)[1])
            event("a-retr-answered")
        except Exception as e:
            errors.append(repr(e))

    t = threading.Thread(target=retr)
    t.start()
    if not wait_for_message_page(log):
        errors.append("the site never saw the message page")
    event("a-waits-on-page")
    try:
        b = connect(port, user, password)
        event("b-logged-in")
        count, _ = b.stat()
        event("b-stat-%d" % count)
        b.quit()
        event("b-quit")
    except Exception as e:
        errors.append(repr(e))
    t.join()
    a.quit()
    for name in events:
        print("event\t%s" % name)
    for e in errors:
        sys.stderr.write("%s\n" % e)
    return 0 if not errors else 1


def cut(port, user, password, log):
    box = connect(port, user, password)
    box.stat()
    box.sock.sendall(b"RETR 1\r\n")
    if not wait_for_message_page(log):
        sys.stderr.write("the site never saw the message page\n")
        return 1
    box.sock.shutdown(socket.SHUT_RDWR)
    box.sock.close()
    print("cut")
    return 0


def timed(port, user, password):
    start = time.perf_counter()
    box = connect(port, user, password)
    count, _ = box.stat()
    received = 0
    for n in range(1, count + 1):
        received += box.retr(n)[2]
    box.quit()
    print("seconds\t%.6f\t%d\t%d" % (time.perf_counter() - start, received, count))
    return 0


def audit(port, user, password):
    box = connect(port, user, password)
    before = {}
    for line in box.list()[1]:
        n, size = line.decode().split()
        before[int(n)] = int(size)
    results = []
    for n in sorted(before):
        top0 = box.top(n, 0)[1]
        top3 = box.top(n, 3)[1]
        lines = box.retr(n)[1]
        octets = sum(len(l) + 2 for l in lines)
        same = top0 == lines[:len(top0)] and top0[-1:] == [b""] and \
            top3 == lines[:len(top0) + 3]
        message = parse(lines)
        results.append((n, octets, same, max(len(l) for l in lines), defects(message)))
        print("hdr\t%d\t%s\t%s\t%s" % (n, clean(message.get("From", "")),
                                        clean(message.get("Subject", "")),
                                        clean(message.get("Date", ""))))
        for l in lines:
            print("line\t%d\t%s" % (n, l.decode("utf-8", "replace")))
    after = {}
    for line in box.list()[1]:
        n, size = line.decode().split()
        after[int(n)] = int(size)
    for n, octets, same, longest, flaws in results:
        print("msg\t%d\t%d\t%d\t%d\t%d\t%d\t%d" % (n, octets, before[n], after[n],
                                                   1 if same else 0, longest, flaws))
    for line in box.uidl()[1]:
        n, uid = line.decode().split(None, 1)
        print("uidl\t%s\t%s" % (n, uid))
    print("quit\t%s" % box.quit().decode())
    return 0


def login(port, user, password):
    box = poplib.POP3(HOST, port, timeout=TIMEOUT)
    box.user(user)
    try:
        print("pass\t+OK\t%s" % box.pass_(password).decode())
    except poplib.error_proto as e:
        print("pass\t-ERR\t%s" % e.args[0].decode())
    print("quit\t%s" % box.quit().decode())
    return 0


def dele(port, user, password, numbers):
    box = connect(port, user, password)
    for n in numbers:
        print("dele\t%s\t%s" % (n, box.dele(int(n)).decode()))
    print("quit\t%s" % box.quit().decode())
    return 0


def compare(port, user, password, folder):
    import email.utils
    import html
    import os
    import re
    originals = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".eml"):
            with open(os.path.join(folder, name), "rb") as f:
                m = email.message_from_bytes(f.read(), policy=email.policy.default)
            originals[str(m["Subject"])] = (name, m)

    def text(message):
        body = message.get_body(("plain", "html"))
        content = body.get_content() if body is not None else ""
        if body is not None and body.get_content_type() == "text/html":
            content = html.unescape(re.sub(r"<[^>]*>", "", content))
        return [l.strip() for l in content.strip().splitlines()]

    box = connect(port, user, password)
    count = box.stat()[0]
    for n in range(1, count + 1):
        got = parse(box.retr(n)[1])
        subject = str(got.get("Subject", "")).strip()
        if subject not in originals:
            print("same\t%d\t-\tsubject:%s" % (n, clean(subject)))
            continue
        name, want = originals[subject]
        differ = []
        for field in ("From", "To"):
            if email.utils.getaddresses([str(got.get(field, ""))]) != \
                    email.utils.getaddresses([str(want[field])]):
                differ.append(field.lower())
        try:
            when = email.utils.parsedate_to_datetime(str(got["Date"]))
            sent = email.utils.parsedate_to_datetime(str(want["Date"]))
            if when.tzinfo is None:
                # "-0000": a site's wall clock in an unknown zone; a site on
                # this machine shows its local time.
                sent = sent.astimezone().replace(tzinfo=None)
            if when != sent:
                differ.append("date:" + clean(got["Date"]).replace(" ", "_"))
        except (TypeError, ValueError):
            differ.append("date")
        if text(got) != text(want):
            differ.append("body")
        print("same\t%d\t%s\t%s" % (n, name, " ".join(differ)))
    for line in box.uidl()[1]:
        n, uid = line.decode().split(None, 1)
        print("uidl\t%s\t%s" % (n, uid))
    print("quit\t%s" % box.quit().decode())
    return 0


def main(argv):
    if len(argv) < 5:
        sys.stderr.write(__doc__)
        return 2
    mode, port, user, password = argv[1], int(argv[2]), argv[3], argv[4]
    try:
        if mode == "fetch":
            return fetch(port, user, password, "--dele" in argv[5:])
        if mode == "load":
            return load(port, user, password, int(argv[5]), int(argv[6]))
        if mode == "concurrent":
            return concurrent(port, user, password, argv[5])
        if mode == "cut":
            return cut(port, user, password, argv[5])
        if mode == "timed":
            return timed(port, user, password)
        if mode == "audit":
            return audit(port, user, password)
        if mode == "login":
            return login(port, user, password)
        if mode == "compare":
            return compare(port, user, password, argv[5])
        if mode == "dele":
            return dele(port, user, password, argv[5:])
    except (poplib.error_proto, OSError, RuntimeError, ValueError) as e:
        sys.stdout.flush()
        sys.stderr.write("%s: %r\n" % (mode, e))
        return 1
    sys.stderr.write("unknown mode %s\n" % mode)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
