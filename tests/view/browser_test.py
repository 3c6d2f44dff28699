#!/usr/bin/python3
"""The viewer's page in a real browser: headless Chromium driven through selenium.

    browser_test.py PROGRAM MODULE DATA_DIR PICTURE

Each test makes its store files with the program itself in a scratch folder, starts
`sorvel view` on them, and reads the page as a user would: the streams table, a stream's
bytes and values, the tree, the faults, the comparison of two files, a hostile name, a
wrong token and a file replaced while the page is open. What the page must show is taken
from the program's other commands on the same files (ls --json, cat, read, tree, check),
never written down here. The first test saves a picture of the page to PICTURE.

Exits 77 (skipped) when Chromium, its driver or selenium is not installed. Every wait
is for a condition on the page, with a generous limit: the suite also runs with the
program under valgrind.
"""

import contextlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

SKIP = 77
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

WAIT = 120  # seconds: a limit for a condition, never a pause
PROGRAM = MODULE = DATA_DIR = PICTURE = ""
HOSTILE = "<img src=x onerror=alert(1)>"
VALUE_TYPES = ["u8", "u16", "u32", "u64", "i32", "text", "counted"]
driver = None


def sorvel(*args, check=True):
    """The program's standard output as text; a failure fails the test when check."""
    env = dict(os.environ, SORVEL_MODULE=MODULE)
    done = subprocess.run([PROGRAM, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if check and done.returncode != 0:
        raise AssertionError(f"sorvel {' '.join(args)}: {done.stderr.decode(errors='replace')}")
    return done


def listing(path):
    return json.loads(sorvel("ls", "--json", path).stdout)["streams"]


# The bidirectional controls, which the program's rule writes as \xHH.
BIDI = {0x061C, 0x200E, 0x200F, *range(0x202A, 0x202F), *range(0x2066, 0x206A)}


def escaped(data):
    """Bytes as the program shows a name or a text value (doc/cli.md, Names)."""
    out, i = [], 0
    while i < len(data):
        for n in (1, 2, 3, 4):
            try:
                char = data[i:i + n].decode("utf-8")
                break
            except UnicodeDecodeError:
                char = None
        code = ord(char) if char else None
        if code is None or code < 0x20 or code == 0x7F or char in "\\'" or 0x80 <= code <= 0x9F or code in BIDI:
            n = 1 if code is None else n
            out.extend(f"\\x{b:02x}" for b in data[i:i + n])
        else:
            out.append(char)
        i += n
    return "".join(out)


def cat(path, name):
    return sorvel("cat", path, "--", name).stdout


class Viewer:
    """`sorvel view FILES...` for the length of a with block; base is its address."""

    def __init__(self, *files, cwd=None):
        env = dict(os.environ, SORVEL_MODULE=MODULE)
        self.process = subprocess.Popen([PROGRAM, "view", *files], stdout=subprocess.PIPE, env=env, cwd=cwd)
        line = b""
        while not line.endswith(b"\n"):
            ready, _, _ = select.select([self.process.stdout], [], [], WAIT)
            if not ready:
                self.stop()
                raise AssertionError("sorvel view printed no address")
            piece = os.read(self.process.stdout.fileno(), 1)
            if not piece:
                raise AssertionError(f"sorvel view ended first (status {self.process.wait()})")
            line += piece
        match = re.fullmatch(r"(http://127\.0\.0\.1:\d+)/\?token=(\S+)", line.decode().strip())
        if not match:
            self.stop()
            raise AssertionError(f"sorvel view printed {line!r}, not its address")
        self.base, self.token = match.groups()
        self.url = f"{self.base}/?token={self.token}"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=WAIT)
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def wait_for(condition, what):
    """Waits until condition() gives something true, and gives it back."""
    return WebDriverWait(driver, WAIT, poll_frequency=0.05).until(
        lambda _: condition(), message=f"waited {WAIT} s for {what}")


def texts(selector):
    return driver.execute_script(
        "return Array.from(document.querySelectorAll(arguments[0]), e => e.textContent);", selector)


def rows():
    """The streams table: [index, name, version, size] per row, as shown."""
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#streams tbody tr[data-stream]'),"
        " tr => Array.from(tr.cells, td => td.textContent));")


def number(text):
    return int(text.replace(",", ""))


def values():
    """The values panel: {type: (value or error text, decoded)}."""
    found = driver.execute_script(
        "return Array.from(document.querySelectorAll('#values tr'),"
        " tr => [tr.dataset.type, tr.cells[1].textContent, !tr.classList.contains('error')]);")
    return {t: (v, ok) for t, v, ok in found}


def open_page(viewer):
    driver.get(viewer.url)
    wait_for(lambda: driver.execute_script("return document.body.dataset.ready === 'true';"), "the page")


def click_stream(name):
    box = driver.find_element(By.ID, "filter")
    box.clear()
    box.send_keys(name)
    wait_for(lambda: driver.execute_script("return document.getElementById('streams').dataset.filter;") == name
             and [r for r in rows() if r[1] == name], f"stream {name} in the table filtered by its name")
    for tr in driver.find_elements(By.CSS_SELECTOR, "#streams tbody tr[data-stream]"):
        if tr.find_elements(By.CSS_SELECTOR, "td.name")[0].text == name:
            stream = tr.get_attribute("data-stream")
            tr.click()
            break
    wait_for(lambda: driver.find_element(By.ID, "stream-title").text == name
             and driver.find_elements(By.CSS_SELECTOR, f'#hex[data-stream="{stream}"]'), f"the bytes of {name}")


def click_byte(offset):
    driver.find_element(By.CSS_SELECTOR, f'#hex .byte[data-offset="{offset}"]').click()
    wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, f'#hex .byte.selected[data-offset="{offset}"]'),
             f"byte {offset} selected")


def expected_values(path, name, offset):
    """What `sorvel read` makes of each type at offset: its line, or None where it fails."""
    found = {}
    for type_ in VALUE_TYPES:
        done = sorvel("read", path, name, "--at", str(offset), type_, check=False)
        found[type_] = escaped(done.stdout.rstrip(b"\n")) if done.returncode == 0 else None
    return found


def tree_of_program(path, which):
    """`sorvel tree --saved/--loaded` as {path from the root: (name, height, balance)}."""
    out = sorvel("tree", path, "--" + which).stdout.decode()
    nodes, at_depth = {}, {}
    for line in out.splitlines():
        match = re.fullmatch(r"( *)(?:([<>]) )?'(.*)'  height (\d+)  balance ([+-]?\d+)", line)
        if not match:
            continue
        depth = len(match.group(1)) // 2
        place = "" if depth == 0 else at_depth[depth - 1] + ("l" if match.group(2) == "<" else "r")
        at_depth[depth] = place
        nodes[place] = (match.group(3), int(match.group(4)), int(match.group(5)))
    return nodes


def tree_of_page():
    """The drawn nodes as {path: (name, height, balance)}, from each node's title."""
    found = driver.execute_script(
        "return Array.from(document.querySelectorAll('#tree svg g.node'),"
        " g => [g.dataset.path, g.querySelector('title').textContent]);")
    nodes = {}
    for place, title in found:
        name, figures = title.split("\n")[:2]
        match = re.fullmatch(r"height (\d+), balance ([+-]?\d+)", figures)
        nodes[place] = (name, int(match.group(1)), int(match.group(2)))
    return nodes


class ViewerTest(unittest.TestCase):
    """Each test on files of its own, in a scratch folder."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="sorvel-view-")
        cls.main = os.path.join(cls.scratch, "main.sv")
        # 300 small streams and the hostile name from a folder, so that the tree is
        # deeper than the page draws at once; then typed values and a stream of two pages.
        folder = os.path.join(cls.scratch, "in")
        os.mkdir(folder)
        for i in range(300):
            with open(os.path.join(folder, f"n{i:03d}"), "wb") as f:
                f.write(bytes([i % 256]) * (i % 7))
        with open(os.path.join(folder, HOSTILE), "wb") as f:
            f.write(b"hostile")
        sorvel("import", cls.main, folder)
        sorvel("write", cls.main, "config", "u32:3735928559", "text:sorvel", "counted:notes", "i32:-2")
        big = os.path.join(cls.scratch, "big.bin")
        with open(big, "wb") as f:
            f.write(bytes((i * 7 + 3) % 256 for i in range(5000)))
        sorvel("put", cls.main, "big", big)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_streams_bytes_and_values(self):
        streams = listing(self.main)
        # The file named as a user names it, for the picture.
        with Viewer(os.path.basename(self.main), cwd=self.scratch) as viewer:
            open_page(viewer)
            # The first page, in the file's order, and the count of all.
            wait_for(lambda: len(rows()) == min(100, len(streams)), "the first page of streams")
            self.assertEqual([r[1] for r in rows()], [s["name"] for s in streams[:100]])
            self.assertIn(f"of {len(streams):,}", driver.find_element(By.ID, "streams-range").text)
            driver.find_element(By.ID, "streams-next").click()
            wait_for(lambda: rows() and rows()[0][1] == streams[100]["name"], "the second page")

            # Sorted by size, largest first: a second click on the header turns the order.
            header = driver.find_element(By.CSS_SELECTOR, '#streams th[data-sort="size"] button')
            header.click()
            wait_for(lambda: rows() and number(rows()[0][3]) == min(s["size"] for s in streams)
                     and [number(r[3]) for r in rows()] == sorted(number(r[3]) for r in rows()), "smallest first")
            header.click()
            wait_for(lambda: rows() and number(rows()[0][3]) == max(s["size"] for s in streams), "largest first")
            sizes = [number(r[3]) for r in rows()]
            self.assertEqual(sizes, sorted(sizes, reverse=True))

            # A filter keeps the names that hold its text.
            box = driver.find_element(By.ID, "filter")
            box.send_keys("n01")
            matching = [s["name"] for s in streams if "n01" in s["name"]]
            wait_for(lambda: sorted(r[1] for r in rows()) == sorted(matching), "the filtered streams")
            self.assertIn(f"of {len(matching)} matching", driver.find_element(By.ID, "streams-range").text)

            # A stream's bytes: hex and text, 16 a line, and every type decoded at a byte.
            name = "config"
            data = cat(self.main, name)
            click_stream(name)
            lines = driver.find_elements(By.CSS_SELECTOR, "#hex .line")
            self.assertEqual(len(lines), (len(data) + 15) // 16)
            self.assertEqual(texts("#hex .byte:not(.pad)"), [f"{b:02x}" for b in data])
            self.assertEqual("".join(texts("#hex .char:not(.pad)")),
                             "".join(chr(b) if 0x20 <= b < 0x7f else "." for b in data))
            for offset in (0, 4, len(data) - 2):
                click_byte(offset)
                expected = expected_values(self.main, name, offset)
                wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, f'#values[data-offset="{offset}"]')
                         and {t: v[0] if v[1] else None for t, v in values().items()} == expected,
                         f"the values at byte {offset}: {expected}")
                if offset == 0:
                    # The picture: the first page of streams beside the stream's bytes.
                    driver.find_element(By.ID, "filter").send_keys(Keys.CONTROL, "a", Keys.BACKSPACE)
                    wait_for(lambda: len(rows()) == min(100, len(streams)), "the whole table again")
                    driver.save_screenshot(PICTURE)
            # The arrow keys move the selection.
            driver.find_element(By.ID, "hex").send_keys(Keys.ARROW_LEFT)
            wait_for(lambda: driver.find_elements(
                By.CSS_SELECTOR, f'#hex .byte.selected[data-offset="{len(data) - 3}"]'), "the byte before")

            # A stream of two pages: going to a byte on the second shows that page.
            big = cat(self.main, "big")
            click_stream("big")
            self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, "#hex .byte:not(.pad)")), 4096)
            jump = driver.find_element(By.ID, "jump")
            jump.send_keys("0x1004", Keys.ENTER)
            wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, '#hex .byte.selected[data-offset="4100"]'),
                     "byte 0x1004 selected")
            self.assertEqual(texts("#hex .byte.selected"), [f"{big[0x1004]:02x}"])
            self.assertEqual(texts("#hex .byte:not(.pad)"), [f"{b:02x}" for b in big[4096:]])

            # The download link gives the raw bytes.
            href = driver.find_element(By.ID, "download").get_attribute("href")
            with urllib.request.urlopen(href, timeout=WAIT) as answer:
                self.assertEqual(answer.read(), big)

    def test_tree_expands_to_the_program_s_shape(self):
        with Viewer(self.main) as viewer:
            open_page(viewer)
            driver.find_element(By.CSS_SELECTOR, '#view-tabs [data-view="tree"]').click()
            for which in ("saved", "loaded"):
                with self.subTest(which=which):
                    expected = tree_of_program(self.main, which)
                    driver.find_element(By.CSS_SELECTOR, f'#view-tree [data-which="{which}"]').click()
                    wait_for(lambda: driver.find_elements(
                        By.CSS_SELECTOR, f'#tree svg[data-which="{which}"] g.node[data-path=""]'), "the tree's root")
                    # Drawn to a depth first; each click on a node that has more draws
                    # the levels below it, until every node is drawn.
                    first = len(tree_of_page())
                    self.assertLess(first, len(expected))
                    while True:
                        more = driver.find_elements(By.CSS_SELECTOR, "#tree svg g.node.more")
                        if not more:
                            break
                        count = len(tree_of_page())
                        try:
                            place = more[0].get_attribute("data-path")
                            more[0].click()
                        except StaleElementReferenceException:
                            continue  # drawn anew meanwhile: find the node again
                        wait_for(lambda: len(tree_of_page()) > count, f"the nodes below {place!r}")
                    self.assertEqual(tree_of_page(), expected)

    def test_faults_lead_to_their_bytes(self):
        small = os.path.join(self.scratch, "small.sv")
        sorvel("new", small)
        for name, value in (("a", "u32:1"), ("b", "text:two"), ("c", "u32:3")):
            sorvel("write", small, name, value)
        # Cut inside the bytes of the last record but one: the last record is gone.
        cut = os.path.join(self.scratch, "cut.sv")
        with open(small, "rb") as source, open(cut, "wb") as target:
            target.write(source.read()[:listing(small)[-1]["offset"] - 2])
        twice = os.path.join(self.scratch, "duplicate-x.sv")
        shutil.copy(os.path.join(DATA_DIR, "duplicate-x.sv"), twice)
        # Per file: the streams whose record begins in what is left, and the fault's
        # stream is the one whose record holds its byte.
        for path, sound in ((cut, small), (twice, twice)):
            with self.subTest(file=os.path.basename(path)):
                size = os.path.getsize(path)
                before = [s for s in listing(sound) if s["offset"] < size]
                words = sorvel("check", path, check=False).stdout.decode().strip()
                with Viewer(path) as viewer:
                    open_page(viewer)
                    wait_for(lambda: [r[1] for r in rows()] == [s["name"] for s in before],
                             "the streams before the fault")
                    driver.find_element(By.CSS_SELECTOR, '#view-tabs [data-view="faults"]').click()
                    wait_for(lambda: texts("#faults li .message") == [words], "the fault in check's words")
                    li = driver.find_element(By.CSS_SELECTOR, "#faults li")
                    offset = int(li.get_attribute("data-offset"))
                    self.assertIn(str(offset), re.findall(r"at byte (\d+)", words))
                    holder = [s for s in before if s["offset"] <= offset][-1]
                    li.find_element(By.TAG_NAME, "a").click()
                    wait_for(lambda: driver.find_element(By.ID, "stream-title").text == holder["name"]
                             and driver.find_element(By.ID, "fault-mark").is_displayed(), "the fault's stream")
                    mark = driver.find_element(By.ID, "fault-mark")
                    self.assertEqual(int(mark.get_attribute("data-offset")), offset)
                    self.assertIn(f"byte {offset} of the file", mark.text)

    def test_two_files_compared(self):
        other = os.path.join(self.scratch, "other.sv")
        sorvel("copy", self.main, other)
        sorvel("write", other, "config", "--at", "0", "u32:4")
        sorvel("write", other, "extra", "u8:1")
        sorvel("rm", other, "n000")
        left = {s["name"] for s in listing(self.main)}
        right = {s["name"] for s in listing(other)}
        states = {"different": {"config"}, "only-left": {"n000"}, "only-right": {"extra"}}
        with Viewer(self.main, other) as viewer:
            open_page(viewer)
            driver.find_element(By.CSS_SELECTOR, '#view-tabs [data-view="diff"]').click()
            wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, "#diff tbody tr"), "the comparison")
            self.assertIn(f"of {len(left | right)}", driver.find_element(By.ID, "diff-range").text)
            driver.find_element(By.ID, "only-different").click()
            wait_for(lambda: len(texts("#diff tbody tr")) == sum(map(len, states.values()))
                     and {state: set(texts(f"#diff tbody tr.{state} td.name")) for state in states} == states,
                     f"only the streams that differ: {states}")

            # The bytes of both sides, the differing ones marked on each.
            a, b = cat(self.main, "config"), cat(other, "config")
            differ = [str(i) for i in range(max(len(a), len(b))) if i >= len(a) or i >= len(b) or a[i] != b[i]]
            driver.find_element(By.CSS_SELECTOR, "#diff tbody tr.different").click()
            for side, data in (("left", a), ("right", b)):
                wait_for(lambda: texts(f"#diff-{side} .byte:not(.pad)") == [f"{x:02x}" for x in data],
                         f"the {side} bytes")
                marked = driver.execute_script(
                    "return Array.from(document.querySelectorAll(arguments[0]), e => e.dataset.offset);",
                    f"#diff-{side} .byte.differs")
                self.assertEqual(marked, differ)

    def test_a_hostile_name_is_text(self):
        with Viewer(self.main) as viewer:
            open_page(viewer)
            click_stream(HOSTILE)
            driver.find_element(By.CSS_SELECTOR, '#view-tabs [data-view="tree"]').click()
            wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, "#tree svg g.node"), "the tree")
            driver.find_element(By.CSS_SELECTOR, '#view-tabs [data-view="streams"]').click()
            self.assertEqual(texts("#streams tbody td.name"), [HOSTILE])
            self.assertEqual(driver.find_element(By.ID, "stream-title").text, HOSTILE)
            self.assertEqual(driver.execute_script("return document.getElementsByTagName('img').length;"), 0)
            with self.assertRaises(NoAlertPresentException):
                driver.switch_to.alert.text

    def test_a_wrong_token_sees_nothing(self):
        names = [s["name"] for s in listing(self.main)]
        with Viewer(self.main) as viewer:
            for query in ("?token=wrong" + viewer.token[:4], "", "?token="):
                with self.subTest(query=query):
                    driver.delete_all_cookies()
                    driver.get(f"{viewer.base}/{query}")
                    body = driver.execute_script("return document.documentElement.outerHTML;")
                    self.assertEqual(driver.find_elements(By.ID, "streams"), [])
                    for word in ("config", "main.sv", HOSTILE):
                        self.assertNotIn(word, body)
                    # The routes refuse the page's own requests as well.
                    answer = driver.execute_async_script(
                        "const done = arguments[0];"
                        "fetch('/api/streams?file=0').then(r => r.text().then(t => done([r.status, t])),"
                        " e => done([0, String(e)]));")
                    self.assertEqual(answer[0], 403)
                    self.assertFalse([n for n in names if n in answer[1]])
            with self.assertRaises(urllib.error.HTTPError) as refused:
                urllib.request.urlopen(f"{viewer.base}/api/files", timeout=WAIT)
            self.assertEqual(refused.exception.code, 403)

    def test_a_replaced_file_is_shown_anew(self):
        live = os.path.join(self.scratch, "live.sv")
        sorvel("new", live)
        sorvel("write", live, "config", "u32:1")
        with Viewer(live) as viewer:
            open_page(viewer)
            click_stream("config")
            wait_for(lambda: values().get("u32", ("",))[0] == "1", "the first value")
            self.assertFalse(driver.find_element(By.ID, "notice").is_displayed())
            sorvel("write", live, "config", "u32:2", "u32:9")
            wait_for(lambda: driver.find_element(By.ID, "notice").is_displayed(), "the notice")
            self.assertIn("replaced", driver.find_element(By.ID, "notice").text)
            wait_for(lambda: [r[3] for r in rows()] == ["8"] and values().get("u32", ("",))[0] == "2"
                     and len(texts("#hex .byte:not(.pad)")) == 8, "the new contents")


def main():
    global PROGRAM, MODULE, DATA_DIR, PICTURE, driver
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    PROGRAM, MODULE, DATA_DIR, PICTURE = sys.argv[1:5]
    missing = [what for what, there in (("selenium", webdriver is not None),
                                        ("chromium", os.access(CHROMIUM, os.X_OK)),
                                        ("chromedriver", os.access(CHROMEDRIVER, os.X_OK))) if not there]
    if missing:
        print(f"SKIPPED: not installed: {', '.join(missing)} (scripts/install-deps installs them)")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="sorvel-chromium-") as profile:
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                         f"--user-data-dir={profile}", "--window-size=1280,760", "--no-first-run",
                         "--disable-extensions", "--disable-background-networking", "--force-color-profile=srgb"):
            options.add_argument(argument)
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        try:
            driver.set_script_timeout(WAIT)
            driver.set_page_load_timeout(WAIT)
            result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
        finally:
            with contextlib.suppress(Exception):
                driver.quit()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
