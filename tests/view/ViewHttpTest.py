#!/usr/bin/env python3
"""sorvel view over HTTP: its safety rules and each route's answer against the program's
own commands on the same files.

    ViewHttpTest.py PROGRAM DATA_DIR

The server is started on fixture stores made with the program; the tests read the address
from its first line of output and wait for what they need, never a fixed time (the suite
runs under valgrind too).
"""
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = ""
DATA_DIR = ""
# Seconds a request or the server's start may take, slow under valgrind.
WAIT = 120

HOSTILE = "<img src=x onerror=alert(1)>"
# A name that would split a line and turn the text around it.
ODD = "n\nx\\y\u202e"
POLICY = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
          "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")


def sorvel(*args, check=True):
    result = subprocess.run([PROGRAM, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=WAIT)
    if check and result.returncode != 0:
        raise AssertionError(f"sorvel {args}: {result.returncode} {result.stderr!r}")
    return result


class Server:
    """sorvel view on files, its address read from its one line of output."""

    def __init__(self, *files, env=None):
        self.process = subprocess.Popen([PROGRAM, "view", *files], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        line = self.process.stdout.readline().decode()
        match = re.fullmatch(r"http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{32})\n", line)
        if not match:
            self.process.kill()
            raise AssertionError(f"not an address: {line!r} {self.process.stderr.read()!r}")
        self.port = int(match[1])
        self.token = match[2]
        self.host = f"127.0.0.1:{self.port}"

    def request(self, method, target, headers=None, token=True, body=None):
        """(status, headers as a list of pairs, body); the token in the query unless told."""
        if token:
            target += ("&" if "?" in target else "?") + "token=" + self.token
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=WAIT)
        connection.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        sent = {"Host": self.host, **(headers or {})}
        for name, value in sent.items():
            if value is not None:
                connection.putheader(name, value)
        if body is not None:
            connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, response.getheaders(), data

    def get(self, target, **kwargs):
        return self.request("GET", target, **kwargs)

    def json(self, target):
        status, headers, data = self.get(target)
        assert status == 200, (target, status, data)
        assert dict(headers)["Content-Type"] == "application/json", headers
        return json.loads(data)

    def stop(self, sig=signal.SIGINT):
        self.process.send_signal(sig)
        _, err = self.process.communicate(timeout=WAIT)
        return self.process.returncode, err


def sockets(pid):
    """The sockets process pid holds open."""
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"):
                found.append(fd)
        except FileNotFoundError:
            pass
    return found


def closed(connection):
    """The other end closed connection, a blocking socket, asked without waiting."""
    try:
        return connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False


def header(headers, name):
    return [value for key, value in headers if key.lower() == name.lower()]


class ViewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cls.a = os.path.join(cls.folder, "a.sv")
        cls.b = os.path.join(cls.folder, "b.sv")
        cls.bad = os.path.join(cls.folder, "bad.sv")
        big = os.path.join(cls.folder, "big.bin")
        with open(big, "wb") as f:
            f.write(bytes(i * 7 % 251 for i in range(70000)))
        sorvel("new", cls.a)
        sorvel("write", cls.a, "config", "u32:3", "counted:on", "text:ab", "u8:200")
        sorvel("write", cls.a, HOSTILE, "u8:1")
        sorvel("write", cls.a, "--", ODD, "i32:-5")
        sorvel("put", cls.a, "big", big)
        sorvel("write", cls.a, "gone", "u8:9")
        sorvel("copy", cls.a, cls.b)
        sorvel("write", cls.b, "config", "--at", "4", "u32:7")
        sorvel("write", cls.b, "only-b", "u16:2")
        sorvel("rm", cls.b, "gone")
        with open(cls.a, "rb") as f:
            image = f.read()
        with open(cls.bad, "wb") as f:
            f.write(image[:len(image) - 30000])  # cut inside the big stream
        cls.server = Server(cls.a, cls.b)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.folder)

    def streams(self, file=0):
        return self.server.json(f"/api/streams?file={file}&limit=1000")["streams"]

    def stream_of(self, name, file=0):
        return next(s for s in self.streams(file) if s["name_hex"] == name.encode().hex())

    # Safety.

    def test_the_token_is_needed_in_the_query_or_the_cookie(self):
        s = self.server
        wrong = "0" * 32 if s.token != "0" * 32 else "1" * 32
        cookie = f"sorvel_view={s.token}"
        cases = [  # target, headers, token in the query, status, cookie set
            ("/api/files", {}, False, 403, False),
            (f"/api/files?token={wrong}", {}, False, 403, False),
            (f"/api/files?token={s.token[:-1]}", {}, False, 403, False),
            ("/api/files", {"Cookie": f"sorvel_view={wrong}"}, False, 403, False),
            ("/api/files", {}, True, 200, True),
            ("/api/files", {"Cookie": "other=1; " + cookie}, False, 200, False),
            ("/", {"Cookie": cookie}, False, 200, False),
        ]
        for target, headers, token, status, cookie_set in cases:
            with self.subTest(target=target, headers=headers, token=token):
                got, answer, data = s.get(target, headers=headers, token=token)
                self.assertEqual(got, status)
                cookies = header(answer, "Set-Cookie")
                if cookie_set:
                    self.assertEqual(cookies,
                                     [cookie + "; HttpOnly; SameSite=Strict; Path=/"])
                else:
                    self.assertEqual(cookies, [])
                if status == 403:
                    self.assertNotIn(b"a.sv", data)
                    self.assertEqual(list(json.loads(data)), ["error"])

    def test_a_host_other_than_the_servers_own_is_refused(self):
        s = self.server
        cases = [
            ("localhost:%d" % s.port, 200),
            ("LocalHost:%d" % s.port, 200),
            ("127.0.0.1:%d" % (s.port + 1), 403),
            ("localhost:%d" % (s.port - 1), 403),
            ("127.0.0.1", 403),
            ("evil.example:%d" % s.port, 403),  # a rebinding name
            ("localhost.evil.example:%d" % s.port, 403),
            ("[::1]:%d" % s.port, 403),
            ("", 403),
        ]
        for host, status in cases:
            with self.subTest(host=host):
                got, _, data = s.get("/api/files", headers={"Host": host})
                self.assertEqual(got, status, data)
                if status == 403:
                    self.assertNotIn(b"streams", data)

    def test_only_get_and_head_are_served(self):
        s = self.server
        for method in ["POST", "PUT", "DELETE", "OPTIONS", "PATCH"]:
            with self.subTest(method=method):
                status, headers, data = s.request(method, "/api/files")
                self.assertEqual(status, 405)
                self.assertEqual(header(headers, "Allow"), ["GET, HEAD"])
                self.assertNotIn(b"a.sv", data)
        for target in ["/", "/api/files", "/api/bytes?file=0&stream=3&length=100"]:
            with self.subTest(target=target):
                _, got, whole = s.get(target)
                status, headers, data = s.request("HEAD", target)
                self.assertEqual(status, 200)
                self.assertEqual(data, b"")
                self.assertEqual(header(headers, "Content-Length"), [str(len(whole))])

    def test_every_answer_carries_the_policy_and_no_cross_origin_headers(self):
        s = self.server
        cases = [  # method, target, token
            ("GET", "/", True), ("GET", "/app.js", True), ("GET", "/api/files", True),
            ("GET", "/api/bytes?file=0&stream=0", True), ("GET", "/api/nothing", True),
            ("GET", "/nothing.html", True), ("GET", "/api/files", False),
            ("POST", "/api/files", True), ("HEAD", "/", True),
            ("GET", "/api/download?file=0&stream=0", True),
        ]
        for method, target, token in cases:
            with self.subTest(method=method, target=target, token=token):
                _, headers, _ = s.request(method, target, token=token,
                                          headers={"Origin": "http://evil.example"})
                self.assertEqual(header(headers, "Content-Security-Policy"), [POLICY])
                self.assertEqual(header(headers, "X-Content-Type-Options"), ["nosniff"])
                self.assertEqual(header(headers, "Referrer-Policy"), ["no-referrer"])
                self.assertEqual(header(headers, "Cache-Control"), ["no-store"])
                self.assertEqual([k for k, _ in headers if k.lower().startswith("access-control")],
                                 [])

    def test_the_page_files_are_served_with_their_types(self):
        s = self.server
        for target, kind in [("/", "text/html"), ("/index.html", "text/html"),
                             ("/app.js", "text/javascript"), ("/app.css", "text/css")]:
            with self.subTest(target=target):
                status, headers, data = s.get(target)
                self.assertEqual(status, 200)
                self.assertTrue(header(headers, "Content-Type")[0].startswith(kind), headers)
                self.assertGreater(len(data), 0)

    def test_requests_beyond_the_limits_are_refused_and_the_server_goes_on(self):
        s = self.server
        status, _, _ = s.get("/api/files", headers={"X-Big": "x" * 16384})
        self.assertIn(status, (400, 431))
        status, _, _ = s.get("/" + "a" * 9000)
        self.assertIn(status, (400, 414))
        status, _, _ = s.request("GET", "/api/files", body=b"x" * 100)
        self.assertEqual(status, 413)
        self.assertEqual(s.get("/api/state")[0], 200)

    def test_no_request_reaches_beyond_the_files_given(self):
        s = self.server
        cases = [  # target, statuses
            ("/../../../../etc/passwd", (400, 404)),
            ("/%2e%2e/%2e%2e/etc/passwd", (400, 404)),
            ("/api/..%2f..%2fetc/passwd", (400, 404)),
            ("//etc/passwd", (400, 404)),
            ("/api/streams?file=3", (404,)),
            ("/api/streams?file=-1", (400,)),
            ("/api/streams?file=/etc/passwd", (400,)),
            ("/api/streams?file=0&limit=1001", (400,)),
            ("/api/streams?file=0&sort=path", (400,)),
            ("/api/bytes?file=0&stream=99", (404,)),
            ("/api/bytes?file=0&stream=1&offset=-1", (400,)),
            ("/api/bytes?file=0&stream=1&offset=99999999999999999999999", (400,)),
            ("/api/bytes?file=0&stream=1&offset=2", (400,)),
            ("/api/bytes?file=0&stream=1&length=65537", (400,)),
            ("/api/bytes?file=0&stream=%2e%2e", (400,)),
            ("/api/bytes?file=0", (400,)),
            ("/api/values?file=0&stream=0&offset=4294967296", (400,)),
            ("/api/tree?file=0&node=x", (400,)),
            ("/api/tree?file=0&node=llllllllll", (404,)),
            ("/api/tree?file=0&depth=13", (400,)),
            ("/api/diff?only=some", (400,)),
        ]
        for target, statuses in cases:
            with self.subTest(target=target):
                status, headers, data = s.get(target)
                self.assertIn(status, statuses, data)
                self.assertNotIn(b"root:", data)
                self.assertIn("error", json.loads(data))
        # An absolute URL names another server.
        with socket.create_connection(("127.0.0.1", s.port), timeout=WAIT) as connection:
            connection.sendall(f"GET http://127.0.0.1:{s.port}/etc/passwd?token={s.token} "
                               f"HTTP/1.1\r\nHost: {s.host}\r\nConnection: close\r\n\r\n"
                               .encode())
            answer = b""
            while chunk := connection.recv(65536):
                answer += chunk
        self.assertRegex(answer, rb"^HTTP/1.1 40[04] ")
        self.assertEqual(s.get("/api/state")[0], 200)

    # The routes, as the program's commands see the same files.

    def test_files_and_streams_are_those_ls_lists(self):
        files = self.server.json("/api/files")["files"]
        self.assertEqual([(f["index"], f["path"], f["readable"], f["faults"]) for f in files],
                         [(0, self.a, True, 0), (1, self.b, True, 0)])
        self.assertEqual(files[0]["size"], os.path.getsize(self.a))
        listed = json.loads(sorvel("ls", "--json", self.a).stdout)["streams"]
        got = self.streams()
        self.assertEqual([(s["name_hex"], s["version"], s["size"], s["offset"]) for s in got],
                         [(s["name_hex"], s["version"], s["size"], s["offset"]) for s in listed])
        self.assertEqual(files[0]["streams"], len(listed))
        # Names are text escaped by the program's rule, as ls shows them; markup stays text.
        text = sorvel("ls", self.a).stdout.decode()
        for stream in got:
            self.assertIn("'" + stream["name"] + "'", text)
        names = [s["name"] for s in got]
        self.assertIn(HOSTILE, names)
        self.assertIn("n\\x0ax\\x5cy\\xe2\\x80\\xae", names)

    def test_streams_are_sorted_filtered_and_paged(self):
        s = self.server
        every = self.streams()
        by_size = sorted(every, key=lambda x: x["size"], reverse=True)
        answer = s.json("/api/streams?file=0&sort=size&dir=desc&limit=2&offset=1")
        self.assertEqual((answer["total"], answer["matched"], answer["offset"]),
                         (len(every), len(every), 1))
        self.assertEqual([x["stream"] for x in answer["streams"]],
                         [x["stream"] for x in by_size[1:3]])
        by_name = s.json("/api/streams?file=0&sort=name")["streams"]
        self.assertEqual([x["name_hex"] for x in by_name],
                         sorted(x["name_hex"] for x in every))
        answer = s.json("/api/streams?file=0&filter=" + "%3Cimg")
        self.assertEqual((answer["matched"], [x["name"] for x in answer["streams"]]),
                         (1, [HOSTILE]))
        # The filter matches the escaped text.
        self.assertEqual(s.json("/api/streams?file=0&filter=%5Cx0a")["matched"], 1)

    def test_bytes_and_download_are_the_streams_bytes(self):
        s = self.server
        big = self.stream_of("big")
        whole = sorvel("cat", self.a, "big").stdout
        for offset, length, expected in [(0, 16, whole[:16]), (69990, 100, whole[69990:]),
                                         (70000, 10, b""), (100, 65536, whole[100:65636])]:
            with self.subTest(offset=offset, length=length):
                status, headers, data = s.get(
                    f"/api/bytes?file=0&stream={big['stream']}&offset={offset}&length={length}")
                self.assertEqual(status, 200)
                self.assertEqual(data, expected)
                self.assertEqual(header(headers, "X-Stream-Size"), ["70000"])
                self.assertEqual(header(headers, "Content-Type"), ["application/octet-stream"])
        status, headers, data = s.get(f"/api/download?file=0&stream={big['stream']}")
        self.assertEqual((status, data), (200, whole))
        self.assertEqual(header(headers, "Content-Disposition"),
                         [f"attachment; filename=\"stream-{big['stream']}.bin\""])

    def test_values_are_what_read_gives(self):
        s = self.server
        stream = self.stream_of("config")
        for offset in [0, 4, 8, 11, 12, 14]:
            answer = s.json(f"/api/values?file=0&stream={stream['stream']}&offset={offset}")
            self.assertEqual(answer["offset"], offset)
            types = [v["type"] for v in answer["values"]]
            self.assertEqual(types, ["u8", "u16", "u32", "u64", "i32", "text", "counted"])
            for value in answer["values"]:
                with self.subTest(offset=offset, type=value["type"]):
                    read = sorvel("read", self.a, "config", "--at", str(offset), value["type"],
                                  check=False)
                    if read.returncode == 0:
                        printed = read.stdout[:-1]  # one value a line
                        if "value_hex" in value:  # text, escaped: its bytes beside it
                            self.assertEqual(bytes.fromhex(value["value_hex"]), printed)
                        else:
                            self.assertEqual(value["value"], printed.decode())
                        self.assertNotIn("error", value)
                    else:
                        self.assertIsNone(value["value"])
                        self.assertTrue(value["error"])
        odd = self.stream_of(ODD)
        answer = s.json(f"/api/values?file=0&stream={odd['stream']}&offset=0")
        self.assertEqual(answer["values"][4], {"type": "i32", "value": "-5"})

    def test_the_tree_is_the_shape_tree_computes(self):
        s = self.server
        many = os.path.join(DATA_DIR, "many-streams.sv")
        for which in ["saved", "loaded"]:
            verdict = sorvel("tree", "--" + which, many).stdout.decode().splitlines()[-1]
            count, height = map(int, re.search(r"(\d+) streams, height (\d+)", verdict).groups())
            with self.subTest(which=which):
                server = Server(many)
                try:
                    answer = server.json(f"/api/tree?file=0&which={which}&depth=3")
                    self.assertEqual((answer["count"], answer["height"]), (count, height))
                    root = answer["root"]
                    self.assertEqual(root["height"], height)
                    # Three levels given, the fourth says there is more.
                    deepest = root["children"][0]["children"][0]["children"][0]
                    self.assertTrue(deepest["more"])
                    self.assertNotIn("children", deepest)
                    below = server.json(f"/api/tree?file=0&which={which}&node=lll&depth=1")
                    self.assertEqual(below["root"]["name"], deepest["name"])
                    self.assertEqual(len(below["root"]["children"]), 2)
                finally:
                    server.stop()
        # A whole walk of a small tree meets every stream once.
        answer = s.json("/api/tree?file=0&depth=12")

        def walk(node):
            if node is None:
                return []
            return [node["stream"]] + sum((walk(c) for c in node.get("children", [])), [])
        self.assertEqual(sorted(walk(answer["root"])), sorted(x["stream"] for x in self.streams()))
        self.assertEqual(answer["count"], len(self.streams()))

    def test_the_loaded_tree_of_repeated_names_is_what_loading_makes(self):
        # A later record of a name takes the earlier one's place while loading, and the
        # shape depends on every record: here it differs from that of the last records
        # of each name inserted alone.
        records = [b"h", b"c", b"a", b"d", b"f", b"c"]
        image = len(records).to_bytes(4, "little")
        for i, name in enumerate(records):
            image += bytes([len(name)]) + name + (1).to_bytes(4, "little")
            image += (1).to_bytes(4, "little") + bytes([i])
        path = os.path.join(self.folder, "repeated.sv")
        with open(path, "wb") as f:
            f.write(image)
        lines = sorvel("tree", "--loaded", path).stdout.decode().splitlines()
        shape = [(name, int(height), int(balance)) for name, height, balance in re.findall(
            r"^ *(?:[<>] )?'(\w)'  height (\d+)  balance ([-+]?\d+)$", "\n".join(lines), re.M)]
        server = Server(path)
        try:
            answer = server.json("/api/tree?file=0&which=loaded&depth=12")
        finally:
            server.stop()

        def walk(node):
            if node is None:
                return []
            below = sum((walk(c) for c in node.get("children", [])), [])
            return [(node["name"], node["height"], node["balance"])] + below
        self.assertEqual(len(shape), 5)
        self.assertEqual(walk(answer["root"]), shape)

    def test_a_fault_is_where_check_finds_it(self):
        line = sorvel("check", self.bad, check=False).stdout.decode().rstrip("\n")
        offset = int(re.search(r"at byte (\d+)", line)[1])
        server = Server(self.bad)
        try:
            files = server.json("/api/files")["files"]
            self.assertEqual((files[0]["readable"], files[0]["faults"]), (True, 1))
            faults = server.json("/api/faults?file=0")["faults"]
            self.assertEqual(len(faults), 1)
            self.assertEqual((faults[0]["message"], faults[0]["offset"]), (line, offset))
            # The streams before the fault are listed, the one it cuts among them.
            listed = server.json("/api/streams?file=0")["streams"]
            every = self.streams()
            self.assertEqual([x["name_hex"] for x in listed],
                             [x["name_hex"] for x in every][:len(listed)])
            self.assertEqual(listed[-1]["name"], "big")
            self.assertEqual(faults[0]["stream"], listed[-1]["stream"])
        finally:
            server.stop()
        self.assertEqual(self.server.json("/api/faults?file=0")["faults"], [])

    def test_the_difference_is_what_diff_sees(self):
        s = self.server
        report = json.loads(sorvel("diff", "--json", self.a, self.b, check=False).stdout)
        expected = {}
        for item in report["differences"]:
            if "only_in" in item:
                expected[item["name_hex"]] = ("only-left" if item["only_in"] == "a" else
                                              "only-right", None)
            else:
                expected[item["name_hex"]] = ("different", item["first_differing_byte"])
        answer = s.json("/api/diff?only=different")
        got = {x["name_hex"]: (x["state"], x["first_difference"]) for x in answer["streams"]}
        self.assertEqual(got, expected)
        self.assertEqual(answer["total"], len(expected))
        every = s.json("/api/diff")["streams"]
        same = [x for x in every if x["state"] == "same"]
        self.assertEqual(len(same), report["same_streams"])
        self.assertEqual([x["name_hex"] for x in every], sorted(x["name_hex"] for x in every))
        for item in every:
            self.assertEqual(item["left"] is None, item["state"] == "only-right")
            self.assertEqual(item["right"] is None, item["state"] == "only-left")
        one = Server(self.a)
        try:
            self.assertEqual(one.get("/api/diff")[0], 404)
        finally:
            one.stop()

    def test_the_generation_changes_when_the_file_is_replaced(self):
        path = os.path.join(self.folder, "live.sv")
        shutil.copy(self.a, path)
        server = Server(path, self.b)
        try:
            before = server.json("/api/state")["generation"]
            self.assertEqual(before, server.json("/api/state")["generation"])
            sorvel("write", path, "config", "u32:9")
            after = server.json("/api/state")["generation"]
            self.assertNotEqual(after[0], before[0])
            self.assertEqual(after[1], before[1])
            answer = server.json("/api/streams?file=0")
            self.assertEqual(answer["generation"], after[0])
            config = next(x for x in answer["streams"] if x["name"] == "config")
            status, headers, data = server.get(f"/api/bytes?file=0&stream={config['stream']}")
            self.assertEqual((status, data), (200, (9).to_bytes(4, "little")))
            self.assertEqual(header(headers, "X-Generation"), [str(after[0])])
            # A file that is gone is told, and the server goes on.
            os.remove(path)
            self.assertEqual(server.json("/api/state")["generation"][0], None)
            self.assertEqual(server.get("/api/streams?file=0")[0], 409)
        finally:
            code, err = server.stop()
        self.assertEqual((code, err), (0, b""))

    def test_sigint_and_sigterm_stop_it_cleanly(self):
        for sig in [signal.SIGINT, signal.SIGTERM]:
            with self.subTest(signal=sig):
                before = sorted(os.listdir(self.folder))
                server = Server(self.a)
                # A connection left open does not keep it from stopping.
                idle = socket.create_connection(("127.0.0.1", server.port), timeout=WAIT)
                self.assertEqual(server.get("/api/state")[0], 200)
                code, err = server.stop(sig)
                idle.close()
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(sorted(os.listdir(self.folder)), before)
    def test_open_hands_the_address_alone_to_xdg_open_where_there_is_one(self):
        bin_folder = os.path.join(self.folder, "bin")
        os.mkdir(bin_folder)
        told = os.path.join(self.folder, "xdg-open.args")
        with open(os.path.join(bin_folder, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > {told}.part && mv {told}.part {told}\n")
        os.chmod(os.path.join(bin_folder, "xdg-open"), 0o755)
        for path, opened in [(bin_folder + ":/bin", True), (os.path.join(self.folder, "none"), False)]:
            with self.subTest(opened=opened):
                server = Server("--open", self.a, env={"PATH": path})
                try:
                    address = f"http://127.0.0.1:{server.port}/?token={server.token}"
                    if opened:
                        deadline = time.monotonic() + WAIT  # a bound on a hang, not a measure
                        while not os.path.exists(told):
                            self.assertLess(time.monotonic(), deadline)
                        with open(told) as f:
                            self.assertEqual(f.read(), f"1\n{address}\n")
                    self.assertEqual(server.get("/api/state")[0], 200)
                finally:
                    code, err = server.stop()
                self.assertEqual(code, 0)
                if opened:
                    self.assertEqual(err, b"")
                else:
                    self.assertEqual(err.decode().count("\n"), 1)
                    self.assertIn("xdg-open", err.decode())


class ConnectionLimitTest(unittest.TestCase):
    def test_many_connections_take_no_thread_each(self):
        folder = tempfile.mkdtemp()
        try:
            path = os.path.join(folder, "a.sv")
            sorvel("new", path)
            s = Server(path)
            held = []
            try:
                # One at a time, each until the server took it (it holds it, or closed it
                # when it sat idle), so that the system's backlog of 5 drops none.
                for count in range(1, 25):
                    held.append(socket.create_connection(("127.0.0.1", s.port)))
                    deadline = time.monotonic() + WAIT  # a bound on a hang, not a measure
                    while len(sockets(s.process.pid)) - 1 + sum(map(closed, held)) < count:
                        self.assertLess(time.monotonic(), deadline)
                with open(f"/proc/{s.process.pid}/status") as f:
                    threads = int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M)[1])
                # 8 threads serve; the command's and the listener's are the others.
                self.assertLessEqual(threads, 10)
            finally:
                for connection in held:
                    connection.close()
            self.assertEqual(s.get("/api/state")[0], 200)
            self.assertEqual(s.stop()[0], 0)
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    # PROGRAM DATA_DIR [TEST...]: the tests named (classes or methods), else all.
    PROGRAM, DATA_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
