// The viewer's page: streams, bytes, values, tree, faults and the comparison of two
// store files, all read from the program's JSON routes under /api/.
//
// Everything from a file (names, paths, bytes, messages) reaches the page as text
// through textContent, never as markup. The server escapes names by the program's rule
// already; the page shows what it gets. Answers that come back after the user asked for
// something else are dropped (each part keeps a ticket of its latest request), and
// every answer's generation is checked, so that a replaced file reloads what is shown.
"use strict";

(function () {
  const kStreamsPage = 100;      // rows of the streams table at a time
  const kBytesPage = 4096;       // bytes of the hex view at a time
  const kLine = 16;              // bytes a line
  const kTreeDepth = 6;          // levels drawn per request of the tree
  const kPollMs = 1000;          // how often the files' generations are asked for
  const kSvg = "http://www.w3.org/2000/svg";

  // The token the address brought; the server also sets it as a cookie, so it is
  // passed on only to keep working where cookies are refused.
  const token = new URLSearchParams(window.location.search).get("token");

  const state = {
    files: [],
    generations: [],
    file: 0,
    view: "streams",
    streams: { offset: 0, sort: "order", dir: "asc", filter: "", matched: 0, total: 0, rows: [] },
    stream: null,          // the open stream: {stream, name, size, data_offset?}
    bytesOffset: 0,        // first byte of the hex view's page
    bytesLength: 0,        // bytes on that page
    selected: null,        // the selected byte's offset in the stream
    faultByte: null,       // a byte of the open stream that a fault names
    tree: { which: "saved", answer: null, loading: null },  // loading: the shape asked for
    faults: [],
    diff: { offset: 0, only: "all", total: 0, entry: null, bytesOffset: 0 },
    reloading: false,
  };

  // The latest request of each part; an answer to an older one is dropped.
  const tickets = {};
  function ticket(part) {
    tickets[part] = (tickets[part] || 0) + 1;
    return tickets[part];
  }
  function current(part, n) {
    return tickets[part] === n;
  }

  // ---- small helpers ----

  function $(id) {
    return document.getElementById(id);
  }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function svg(tag, attributes) {
    const node = document.createElementNS(kSvg, tag);
    for (const name in attributes) node.setAttribute(name, String(attributes[name]));
    return node;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function hex(n, digits) {
    return n.toString(16).padStart(digits, "0");
  }

  function plural(n, word) {
    return n.toLocaleString("en") + " " + word + (n === 1 ? "" : "s");
  }

  function bytesText(n) {
    return plural(n, "byte");
  }

  // A number typed by the user: decimal, or hex after 0x; null when it is neither.
  function parseNumber(text) {
    const t = text.trim();
    if (/^0x[0-9a-f]+$/i.test(t)) return parseInt(t.slice(2), 16);
    if (/^[0-9]+$/.test(t)) return parseInt(t, 10);
    return null;
  }

  function address(route, params) {
    const query = new URLSearchParams();
    for (const name in params) {
      if (params[name] !== undefined && params[name] !== null) query.set(name, String(params[name]));
    }
    if (token) query.set("token", token);
    const text = query.toString();
    return "/" + route + (text ? "?" + text : "");
  }

  // A failed request: its status and the server's words.
  class RequestError extends Error {
    constructor(status, message) {
      super(message);
      this.status = status;
    }
  }

  async function request(route, params) {
    let response;
    try {
      response = await fetch(address(route, params), { credentials: "same-origin", cache: "no-store" });
    } catch (e) {
      throw new RequestError(0, "the server does not answer (has the program stopped?)");
    }
    if (!response.ok) {
      let message = "the server answered " + response.status;
      try {
        const body = await response.json();
        if (body && typeof body.error === "string") message = body.error;
      } catch (e) {
        // an answer without JSON keeps the status alone
      }
      if (response.status === 403) message = "refused (403): open the address that the program printed";
      throw new RequestError(response.status, message);
    }
    return response;
  }

  async function getJson(route, params) {
    const response = await request("api/" + route, params);
    return response.json();
  }

  async function getBytes(file, stream, offset, length) {
    const response = await request("api/bytes", { file, stream, offset, length });
    const buffer = await response.arrayBuffer();
    return {
      bytes: new Uint8Array(buffer),
      size: Number(response.headers.get("X-Stream-Size")),
      generation: Number(response.headers.get("X-Generation")),
    };
  }

  function showError(error) {
    const box = $("error");
    box.textContent = error instanceof Error ? error.message : String(error);
    box.hidden = false;
  }

  function clearError() {
    $("error").hidden = true;
  }

  // Whether an answer about file i comes from another generation than the one shown;
  // if so, everything shown is read again.
  function checkGeneration(i, generation) {
    if (generation === undefined || generation === null) return;
    if (state.generations[i] !== undefined && state.generations[i] !== null && state.generations[i] !== generation) {
      fileChanged();
    }
  }

  // ---- files ----

  async function loadFiles() {
    const answer = await getJson("files");
    state.files = answer.files;
    state.generations = answer.files.map((f) => (f.generation === undefined ? null : f.generation));
    if (state.file >= state.files.length) state.file = 0;
    drawFileTabs();
    return answer;
  }

  function drawFileTabs() {
    const tabs = $("file-tabs");
    clear(tabs);
    state.files.forEach((file, i) => {
      const button = el("button", "file-tab");
      button.type = "button";
      button.id = "file-" + i;
      button.dataset.file = String(i);
      button.setAttribute("aria-pressed", i === state.file ? "true" : "false");
      button.appendChild(el("span", "quiet", i === 0 ? "FILE " : "OTHER "));
      button.appendChild(el("span", "path", file.path));
      button.addEventListener("click", () => selectFile(i));
      tabs.appendChild(button);
    });
    tabs.hidden = state.files.length < 2;
    const compare = document.querySelector('#view-tabs [data-view="diff"]');
    compare.hidden = state.files.length < 2;
    drawFileInfo();
  }

  function drawFileInfo() {
    const file = state.files[state.file];
    const info = $("file-info");
    if (!file) {
      info.textContent = "";
      return;
    }
    if (!file.readable) {
      info.textContent = file.path + ": " + (file.error || "cannot be read");
      $("fault-count").textContent = "";
      return;
    }
    let text = file.path + ": " + plural(file.streams, "stream") + ", " + bytesText(file.size);
    if (file.faults > 0) text += ", " + plural(file.faults, "fault");
    info.textContent = text;
    $("fault-count").textContent = file.faults > 0 ? String(file.faults) : "";
  }

  function selectFile(i) {
    if (i === state.file) return;
    state.file = i;
    state.streams.offset = 0;
    state.stream = null;
    state.tree.answer = null;
    drawFileTabs();
    closeStream();
    showView(state.view === "diff" ? "streams" : state.view);
    loadStreams();
    loadFaults();
  }

  // ---- views ----

  function showView(view) {
    state.view = view;
    for (const button of document.querySelectorAll("#view-tabs button")) {
      button.setAttribute("aria-pressed", button.dataset.view === view ? "true" : "false");
    }
    for (const section of document.querySelectorAll("main > .view")) {
      section.hidden = section.id !== "view-" + view;
    }
    if (view === "tree" && !state.tree.answer) loadTree();
    if (view === "diff" && !$("diff").tBodies[0].rows.length) loadDiff();
  }

  // ---- streams ----

  async function loadStreams() {
    const n = ticket("streams");
    const s = state.streams;
    const filter = s.filter;
    try {
      const answer = await getJson("streams", {
        file: state.file,
        offset: s.offset,
        limit: kStreamsPage,
        sort: s.sort,
        dir: s.dir,
        filter: filter || null,
      });
      if (!current("streams", n)) return;
      checkGeneration(state.file, answer.generation);
      s.rows = answer.streams;
      s.matched = answer.matched;
      s.total = answer.total;
      drawStreams();
      $("streams").dataset.filter = filter;
      clearError();
    } catch (e) {
      if (current("streams", n)) showError(e);
    }
  }

  function drawStreams() {
    const s = state.streams;
    const body = $("streams").tBodies[0];
    clear(body);
    for (const row of s.rows) {
      const tr = el("tr");
      tr.tabIndex = 0;
      tr.dataset.stream = String(row.stream);
      if (state.stream && state.stream.stream === row.stream) tr.classList.add("selected");
      tr.appendChild(el("td", "num", row.stream));
      tr.appendChild(el("td", "name", row.name));
      tr.appendChild(el("td", "num", row.version));
      tr.appendChild(el("td", "num", row.size.toLocaleString("en")));
      tr.addEventListener("click", () => openStream(row));
      tr.addEventListener("keydown", (event) => rowKey(event, tr, () => openStream(row)));
      body.appendChild(tr);
    }
    if (!s.rows.length) {
      const tr = el("tr", "none");
      const td = el("td", "quiet", s.filter ? "No stream's name holds that text." : "No streams.");
      td.colSpan = 4;
      tr.appendChild(td);
      body.appendChild(tr);
    }
    const first = s.rows.length ? s.offset + 1 : 0;
    const last = s.offset + s.rows.length;
    let text = first.toLocaleString("en") + "–" + last.toLocaleString("en") + " of " + s.matched.toLocaleString("en");
    if (s.filter) text += " matching (of " + plural(s.total, "stream") + ")";
    $("streams-range").textContent = text;
    $("streams-prev").disabled = s.offset === 0;
    $("streams-next").disabled = last >= s.matched;
    for (const th of $("streams").tHead.rows[0].cells) {
      th.setAttribute("aria-sort", th.dataset.sort === s.sort ? (s.dir === "asc" ? "ascending" : "descending") : "none");
    }
  }

  // Enter or space opens a row; the arrows move between rows.
  function rowKey(event, tr, open) {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      open();
    } else if (event.key === "ArrowDown" && tr.nextElementSibling) {
      event.preventDefault();
      tr.nextElementSibling.focus();
    } else if (event.key === "ArrowUp" && tr.previousElementSibling) {
      event.preventDefault();
      tr.previousElementSibling.focus();
    }
  }

  function sortBy(column) {
    const s = state.streams;
    if (s.sort === column) {
      s.dir = s.dir === "asc" ? "desc" : "asc";
    } else {
      s.sort = column;
      s.dir = "asc";
    }
    s.offset = 0;
    loadStreams();
  }

  // The stream whose record is the file's k-th, looked up in file order: kept streams
  // come in that order, and a stream's place there is at most its record's index.
  async function findStream(file, k) {
    const offset = Math.max(0, k - 999);
    const answer = await getJson("streams", { file, offset, limit: 1000, sort: "order", dir: "asc" });
    return answer.streams.find((row) => row.stream === k) || null;
  }

  // ---- a stream's bytes ----

  function openStream(row, select, fault) {
    state.stream = row;
    state.selected = select === undefined ? null : select;
    state.faultByte = fault === undefined ? null : fault;
    state.bytesOffset = state.selected === null ? 0 : pageOf(state.selected);
    for (const tr of $("streams").tBodies[0].rows) {
      tr.classList.toggle("selected", tr.dataset.stream === String(row.stream));
    }
    $("stream-empty").hidden = true;
    $("stream-detail").hidden = false;
    $("fault-mark").hidden = true;
    $("stream-title").textContent = row.name;
    delete $("hex").dataset.stream;
    drawStreamInfo();
    const download = $("download");
    download.href = address("api/download", { file: state.file, stream: row.stream });
    download.setAttribute("download", "stream-" + row.stream + ".bin");
    loadBytes();
  }

  function drawStreamInfo() {
    const row = state.stream;
    let text = "stream " + row.stream + ", " + bytesText(row.size);
    if (row.version !== undefined) text = "version " + row.version + ", " + text;
    if (row.data_offset !== undefined) text += ", from byte " + row.data_offset.toLocaleString("en") + " of the file";
    $("stream-info").textContent = text;
  }

  function closeStream() {
    state.stream = null;
    state.selected = null;
    $("stream-empty").textContent = "Pick a stream to see its bytes.";
    $("stream-empty").hidden = false;
    $("stream-detail").hidden = true;
    clear($("hex"));
    clear($("values").tBodies[0]);
  }

  function pageOf(offset) {
    return Math.floor(offset / kBytesPage) * kBytesPage;
  }

  async function loadBytes() {
    const n = ticket("bytes");
    const row = state.stream;
    try {
      const answer = await getBytes(state.file, row.stream, state.bytesOffset, kBytesPage);
      if (!current("bytes", n)) return;
      checkGeneration(state.file, answer.generation);
      row.size = answer.size;
      state.bytesLength = answer.bytes.length;
      drawHex($("hex"), state.bytesOffset, answer.bytes, null);
      $("hex").dataset.stream = String(row.stream);
      const end = state.bytesOffset + answer.bytes.length;
      $("bytes-range").textContent = answer.size === 0
        ? "no bytes"
        : "bytes " + hex(state.bytesOffset, 8) + "–" + hex(Math.max(end - 1, 0), 8) + " of " + bytesText(answer.size);
      $("bytes-prev").disabled = state.bytesOffset === 0;
      $("bytes-next").disabled = end >= answer.size;
      drawStreamInfo();
      markHex();
      if (state.selected === null && answer.size > 0) state.selected = state.bytesOffset;
      if (state.selected !== null) {
        markHex();
        loadValues();
      } else {
        clear($("values").tBodies[0]);
        $("values-offset").textContent = "";
      }
      clearError();
    } catch (e) {
      if (!current("bytes", n)) return;
      // A stream whose bytes the file does not hold (a cut file) says so in place.
      const box = $("hex");
      clear(box);
      box.appendChild(el("span", "empty-stream", "These bytes cannot be read: " + e.message));
      clear($("values").tBodies[0]);
      $("bytes-range").textContent = "";
      showError(e);
    }
  }

  // Lines of 16 bytes: the offset, the bytes in hex and as characters. Every byte
  // carries its offset in the stream; other (an array or null) marks bytes that differ.
  function drawHex(box, start, bytes, other) {
    clear(box);
    const fragment = document.createDocumentFragment();
    if (!bytes.length) fragment.appendChild(el("span", "empty-stream", "(no bytes here)"));
    for (let line = 0; line < bytes.length; line += kLine) {
      const div = el("div", "line");
      div.appendChild(el("span", "offset", hex(start + line, 8)));
      const chars = el("span", "chars");
      for (let i = line; i < line + kLine; ++i) {
        const offset = String(start + i);
        if (i < bytes.length) {
          const b = bytes[i];
          const byte = el("span", i % 8 === 7 ? "byte gap" : "byte", hex(b, 2));
          const char = el("span", "char", b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : ".");
          byte.dataset.offset = offset;
          char.dataset.offset = offset;
          if (other && (i >= other.length || other[i] !== b)) {
            byte.classList.add("differs");
            char.classList.add("differs");
          }
          div.appendChild(byte);
          chars.appendChild(char);
        } else {
          div.appendChild(el("span", i % 8 === 7 ? "byte gap pad" : "byte pad", "  "));
          chars.appendChild(el("span", "char pad", " "));
        }
      }
      div.appendChild(chars);
      fragment.appendChild(div);
    }
    box.appendChild(fragment);
  }

  // Marks the selected byte and the byte a fault names, in hex and in text.
  function markHex() {
    const box = $("hex");
    for (const node of box.querySelectorAll(".selected, .fault")) node.classList.remove("selected", "fault");
    if (state.selected !== null) {
      for (const node of box.querySelectorAll('[data-offset="' + state.selected + '"]')) node.classList.add("selected");
    }
    if (state.faultByte !== null) {
      for (const node of box.querySelectorAll('[data-offset="' + state.faultByte + '"]')) node.classList.add("fault");
    }
  }

  function selectByte(offset) {
    const row = state.stream;
    if (!row || row.size === 0) return;
    const clipped = Math.min(Math.max(offset, 0), row.size - 1);
    state.selected = clipped;
    const page = pageOf(clipped);
    if (page !== state.bytesOffset) {
      state.bytesOffset = page;
      loadBytes();
      return;
    }
    markHex();
    const node = $("hex").querySelector('.byte[data-offset="' + clipped + '"]');
    if (node) node.scrollIntoView({ block: "nearest" });
    loadValues();
  }

  async function loadValues() {
    const n = ticket("values");
    const row = state.stream;
    const offset = state.selected;
    delete $("values").dataset.offset;
    $("values-offset").textContent = offset.toLocaleString("en") + " (0x" + hex(offset, 8) + ")";
    try {
      const answer = await getJson("values", { file: state.file, stream: row.stream, offset });
      if (!current("values", n)) return;
      checkGeneration(state.file, answer.generation);
      const body = $("values").tBodies[0];
      clear(body);
      $("values").dataset.offset = String(answer.offset);
      for (const value of answer.values) {
        const tr = el("tr", value.value === null ? "error" : "");
        tr.dataset.type = value.type;
        tr.appendChild(el("td", "type", value.type));
        tr.appendChild(el("td", "value", value.value === null ? value.error : value.value));
        body.appendChild(tr);
      }
    } catch (e) {
      if (current("values", n)) showError(e);
    }
  }

  function hexKey(event) {
    if (state.selected === null) return;
    const moves = {
      ArrowLeft: -1,
      ArrowRight: 1,
      ArrowUp: -kLine,
      ArrowDown: kLine,
      PageUp: -kBytesPage,
      PageDown: kBytesPage,
    };
    let target = null;
    if (event.key in moves) target = state.selected + moves[event.key];
    else if (event.key === "Home") target = 0;
    else if (event.key === "End") target = state.stream.size - 1;
    if (target === null) return;
    event.preventDefault();
    selectByte(target);
  }

  function jump() {
    const offset = parseNumber($("jump").value);
    if (offset === null || !state.stream) {
      showError("go to byte: give a decimal number, or hex after 0x");
      return;
    }
    clearError();
    selectByte(offset);
  }

  // ---- the tree ----

  async function loadTree() {
    const n = ticket("tree");
    const which = state.tree.which;
    state.tree.loading = which;
    try {
      const answer = await getJson("tree", { file: state.file, which, node: "", depth: kTreeDepth });
      if (!current("tree", n)) return;
      checkGeneration(state.file, answer.generation);
      answer.which = which;
      state.tree.answer = answer;
      drawTree();
      clearError();
    } catch (e) {
      if (current("tree", n)) showError(e);
    } finally {
      if (current("tree", n)) state.tree.loading = null;
    }
  }

  // Draws the levels below the node at path (a string of l and r from the root) into
  // the tree shown.
  async function expandNode(path) {
    const shown = state.tree.answer;
    if (!shown) return;
    try {
      const answer = await getJson("tree", { file: state.file, which: shown.which, node: path, depth: kTreeDepth });
      // Dropped when another tree is shown now; expansions of one tree may overlap.
      if (state.tree.answer !== shown) return;
      checkGeneration(state.file, answer.generation);
      if (path === "") {
        shown.root = answer.root;
      } else {
        let node = shown.root;
        for (let i = 0; i < path.length - 1; ++i) node = node.children[path[i] === "l" ? 0 : 1];
        node.children[path[path.length - 1] === "l" ? 0 : 1] = answer.root;
      }
      drawTree(path);
    } catch (e) {
      if (state.tree.answer === shown) showError(e);
    }
  }

  function balanceText(b) {
    return b > 0 ? "+" + b : String(b);
  }

  function shortName(name) {
    const chars = Array.from(name);
    return chars.length > 14 ? chars.slice(0, 13).join("") + "…" : name;
  }

  // Lays the nodes out in order (x by their place in an in-order walk, y by depth) and
  // draws edges, then nodes, so that boxes cover the lines' ends.
  function drawTree(focusPath) {
    const answer = state.tree.answer;
    const box = $("tree");
    clear(box);
    let info = answer.count === 0 ? "no streams" : plural(answer.count, "stream") + ", height " + answer.height;
    if (answer.no_shape) info = answer.no_shape;
    $("tree-info").textContent = info;
    if (!answer.root) return;

    const kW = 118, kH = 70, kBoxW = 108, kBoxH = 34, kMargin = 12;
    const placed = [];
    let column = 0, depthMax = 0;
    (function place(node, depth, path) {
      const left = node.children ? node.children[0] : null;
      const right = node.children ? node.children[1] : null;
      if (left) place(left, depth + 1, path + "l");
      const item = { node, depth, path, x: column * kW + kW / 2 + kMargin, y: depth * kH + kBoxH / 2 + kMargin };
      ++column;
      depthMax = Math.max(depthMax, depth);
      placed.push(item);
      if (right) place(right, depth + 1, path + "r");
    })(answer.root, 0, "");

    const width = column * kW + 2 * kMargin;
    const height = (depthMax + 1) * kH + kMargin;
    const picture = svg("svg", { width, height, viewBox: "0 0 " + width + " " + height, role: "img" });
    picture.dataset.which = answer.which;
    picture.appendChild(svg("title", {})).textContent = "The directory " + (answer.which === "saved" ? "as saved" : "after loading");
    const byPath = new Map(placed.map((item) => [item.path, item]));
    const edges = svg("g", { class: "edges" });
    for (const item of placed) {
      const parent = byPath.get(item.path.slice(0, -1));
      if (!item.path || !parent) continue;
      edges.appendChild(svg("line", {
        class: "edge",
        x1: parent.x, y1: parent.y + kBoxH / 2,
        x2: item.x, y2: item.y - kBoxH / 2,
      }));
    }
    picture.appendChild(edges);
    let focus = null;
    for (const item of placed) {
      const node = item.node;
      const g = svg("g", { class: "node", transform: "translate(" + item.x + "," + item.y + ")" });
      g.dataset.path = item.path;
      if (node.stream !== null && node.stream !== undefined) g.dataset.stream = String(node.stream);
      if (Math.abs(node.balance) > 1) g.classList.add("unbalanced");
      if (node.more) {
        g.classList.add("more");
        g.setAttribute("tabindex", "0");
        g.setAttribute("role", "button");
        g.setAttribute("aria-label", "draw the nodes below " + node.name);
      }
      g.appendChild(svg("title", {})).textContent =
        node.name + "\nheight " + node.height + ", balance " + balanceText(node.balance) + (node.more ? "\nclick to draw the nodes below" : "");
      g.appendChild(svg("rect", { x: -kBoxW / 2, y: -kBoxH / 2, width: kBoxW, height: kBoxH, rx: 5 }));
      g.appendChild(svg("text", { class: "name", x: 0, y: -3, "text-anchor": "middle" })).textContent = shortName(node.name);
      g.appendChild(svg("text", { class: "figures", x: 0, y: 11, "text-anchor": "middle" })).textContent =
        "h" + node.height + " b" + balanceText(node.balance) + (node.more ? " ▾" : "");
      picture.appendChild(g);
      if (item.path === focusPath) focus = g;
    }
    box.appendChild(picture);
    if (focus) {
      focus.scrollIntoView({ block: "nearest", inline: "center" });
    } else {
      // The root sits above the middle of an in-order layout: start there.
      box.scrollLeft = Math.max(0, byPath.get("").x - box.clientWidth / 2);
    }
  }

  function treeClick(event) {
    const g = event.target.closest ? event.target.closest("g.node") : null;
    if (!g) return;
    if (g.classList.contains("more")) {
      expandNode(g.dataset.path);
    } else if (g.dataset.stream !== undefined) {
      goToStream(Number(g.dataset.stream), null, null);
    }
  }

  function treeKey(event) {
    if (event.key !== "Enter" && event.key !== " ") return;
    const g = event.target.closest ? event.target.closest("g.node.more") : null;
    if (!g) return;
    event.preventDefault();
    expandNode(g.dataset.path);
  }

  function setTreeWhich(which) {
    state.tree.which = which;
    for (const button of document.querySelectorAll("#view-tree [data-which]")) {
      button.setAttribute("aria-pressed", button.dataset.which === which ? "true" : "false");
    }
    // The shape shown, or on its way, is not asked for again.
    const shown = state.tree.answer && state.tree.answer.which === which;
    if (state.tree.loading === which || (shown && state.tree.loading === null)) return;
    loadTree();
  }

  // ---- faults ----

  async function loadFaults() {
    const n = ticket("faults");
    try {
      const answer = await getJson("faults", { file: state.file });
      if (!current("faults", n)) return;
      checkGeneration(state.file, answer.generation);
      state.faults = answer.faults;
      drawFaults();
    } catch (e) {
      if (current("faults", n)) showError(e);
    }
  }

  function drawFaults() {
    const list = $("faults");
    clear(list);
    $("faults-none").hidden = state.faults.length > 0;
    $("fault-count").textContent = state.faults.length ? String(state.faults.length) : "";
    for (const fault of state.faults) {
      const li = el("li");
      li.dataset.offset = String(fault.offset);
      li.appendChild(el("span", "message", fault.message));
      const link = el("a", "", fault.stream === null ? "byte " + fault.offset + " of the file" : "byte " + fault.offset + ", stream " + fault.stream);
      link.href = "#";
      link.addEventListener("click", (event) => {
        event.preventDefault();
        followFault(fault);
      });
      li.appendChild(link);
      list.appendChild(li);
    }
  }

  // Opens the stream whose record holds the fault's byte and marks it; a fault in no
  // listed stream (past the last sound record) is shown after the last stream before it.
  async function followFault(fault) {
    try {
      let row = null;
      if (fault.stream !== null) {
        row = await findStream(state.file, fault.stream);
      } else if (state.files[state.file] && state.files[state.file].streams > 0) {
        const total = state.files[state.file].streams;
        const answer = await getJson("streams", { file: state.file, offset: total - 1, limit: 1, sort: "order" });
        row = answer.streams[0] || null;
      }
      showView("streams");
      const mark = $("fault-mark");
      if (!row) {
        closeStream();
        $("stream-empty").textContent = "The fault lies at byte " + fault.offset + " of the file, before any stream's bytes.";
        return;
      }
      const inData = row.data_offset !== undefined ? fault.offset - row.data_offset : null;
      if (inData !== null && inData >= 0 && inData < row.size) {
        openStream(row, inData, inData);
        mark.textContent = "The fault lies at byte " + fault.offset + " of the file: byte " + inData + " of this stream (marked).";
      } else if (inData !== null && inData < 0) {
        openStream(row, 0, null);
        mark.textContent = "The fault lies at byte " + fault.offset + " of the file, in this stream's record header, " +
          bytesText(-inData) + " before its first byte.";
      } else {
        const last = row.size > 0 ? row.size - 1 : 0;
        openStream(row, last, null);
        mark.textContent = "The fault lies at byte " + fault.offset + " of the file, after this stream's last byte" +
          (row.data_offset !== undefined ? " (byte " + (row.data_offset + row.size - 1) + " of the file)" : "") + ".";
      }
      mark.dataset.offset = String(fault.offset);
      mark.hidden = false;
    } catch (e) {
      showError(e);
    }
  }

  async function goToStream(k, select, fault) {
    try {
      const row = await findStream(state.file, k);
      if (!row) {
        showError("stream " + k + " is not among the file's streams");
        return;
      }
      showView("streams");
      openStream(row, select === null ? undefined : select, fault === null ? undefined : fault);
    } catch (e) {
      showError(e);
    }
  }

  // ---- two files ----

  async function loadDiff() {
    const n = ticket("diff");
    const d = state.diff;
    try {
      const answer = await getJson("diff", { offset: d.offset, limit: kStreamsPage, only: d.only });
      if (!current("diff", n)) return;
      if (Array.isArray(answer.generation)) answer.generation.forEach((g, i) => checkGeneration(i, g));
      d.total = answer.total;
      drawDiff(answer.streams);
      clearError();
    } catch (e) {
      if (current("diff", n)) showError(e);
    }
  }

  function drawDiff(entries) {
    const d = state.diff;
    const body = $("diff").tBodies[0];
    clear(body);
    const words = { same: "same", different: "different", "only-left": "only left", "only-right": "only right" };
    for (const entry of entries) {
      const tr = el("tr", entry.state);
      tr.tabIndex = 0;
      tr.dataset.name = entry.name_hex;
      if (d.entry && d.entry.name_hex === entry.name_hex) tr.classList.add("selected");
      tr.appendChild(el("td", "name", entry.name));
      tr.appendChild(el("td", "state", words[entry.state] || entry.state));
      for (const side of [entry.left, entry.right]) {
        tr.appendChild(el("td", "num", side ? side.version : "—"));
        tr.appendChild(el("td", "num", side ? side.size.toLocaleString("en") : "—"));
      }
      tr.appendChild(el("td", "num", entry.first_difference === null ? "—" : entry.first_difference));
      tr.addEventListener("click", () => openDiffEntry(entry));
      tr.addEventListener("keydown", (event) => rowKey(event, tr, () => openDiffEntry(entry)));
      body.appendChild(tr);
    }
    const first = entries.length ? d.offset + 1 : 0;
    const last = d.offset + entries.length;
    $("diff-range").textContent = first + "–" + last + " of " + d.total;
    $("diff-prev").disabled = d.offset === 0;
    $("diff-next").disabled = last >= d.total;
    const names = state.files.map((f) => f.path);
    $("diff-info").textContent = names.length >= 2 ? "left: " + names[0] + ", right: " + names[1] : "";
  }

  function openDiffEntry(entry) {
    state.diff.entry = entry;
    state.diff.bytesOffset = entry.first_difference === null ? 0 : pageOf(entry.first_difference);
    for (const tr of $("diff").tBodies[0].rows) tr.classList.toggle("selected", tr.dataset.name === entry.name_hex);
    $("diff-detail").hidden = false;
    $("diff-title").textContent = entry.name;
    loadDiffBytes();
  }

  async function loadDiffBytes() {
    const n = ticket("diff-bytes");
    const d = state.diff;
    const entry = d.entry;
    try {
      const sides = await Promise.all([entry.left, entry.right].map((side, i) =>
        side ? getBytes(i, side.stream, d.bytesOffset, kBytesPage) : Promise.resolve(null)));
      if (!current("diff-bytes", n)) return;
      sides.forEach((side, i) => side && checkGeneration(i, side.generation));
      const empty = new Uint8Array(0);
      const left = sides[0] ? sides[0].bytes : empty;
      const right = sides[1] ? sides[1].bytes : empty;
      drawHex($("diff-left"), d.bytesOffset, left, right);
      drawHex($("diff-right"), d.bytesOffset, right, left);
      const names = state.files.map((f) => f.path);
      $("diff-left-title").textContent = (names[0] || "left") + (entry.left ? "" : ": no such stream");
      $("diff-right-title").textContent = (names[1] || "right") + (entry.right ? "" : ": no such stream");
      const size = Math.max(sides[0] ? sides[0].size : 0, sides[1] ? sides[1].size : 0);
      const end = d.bytesOffset + Math.max(left.length, right.length);
      $("diff-bytes-range").textContent = size === 0
        ? "no bytes"
        : "bytes " + hex(d.bytesOffset, 8) + "–" + hex(Math.max(end - 1, 0), 8) + " of " + bytesText(size);
      $("diff-bytes-prev").disabled = d.bytesOffset === 0;
      $("diff-bytes-next").disabled = end >= size;
    } catch (e) {
      if (current("diff-bytes", n)) showError(e);
    }
  }

  // ---- a replaced file ----

  // Reads again what is shown, once at a time: the files, the streams' page, the open
  // stream (if it is still there), the tree from its root, the faults and the comparison.
  async function fileChanged() {
    if (state.reloading) return;
    state.reloading = true;
    try {
      $("notice-text").textContent = "The file was replaced; showing the new contents.";
      $("notice").hidden = false;
      await loadFiles();
      const file = state.files[state.file];
      if (state.streams.offset >= (file ? file.streams : 0)) state.streams.offset = 0;
      const open = state.stream;
      await loadStreams();
      if (open) {
        const row = await findStream(state.file, open.stream);
        if (row) openStream(row, state.selected === null ? undefined : Math.min(state.selected, Math.max(row.size - 1, 0)));
        else closeStream();
      }
      state.tree.answer = null;
      clear($("tree"));
      if (state.view === "tree") loadTree();
      loadFaults();
      if (state.files.length > 1) {
        state.diff.entry = null;
        $("diff-detail").hidden = true;
        loadDiff();
      }
    } catch (e) {
      showError(e);
    } finally {
      state.reloading = false;
    }
  }

  async function poll() {
    try {
      const answer = await getJson("state");
      const known = state.generations;
      const changed = known.length > 0 && answer.generation.some((g, i) => g !== (known[i] === undefined ? null : known[i]));
      if (changed) await fileChanged();
    } catch (e) {
      showError(e);
    } finally {
      window.setTimeout(poll, kPollMs);
    }
  }

  // ---- wiring ----

  // The buttons PREFIX-prev and PREFIX-next: obj[key] a page back or on, then load.
  function pageButtons(prefix, obj, key, step, load) {
    $(prefix + "-prev").addEventListener("click", () => {
      obj[key] = Math.max(0, obj[key] - step);
      load();
    });
    $(prefix + "-next").addEventListener("click", () => {
      obj[key] += step;
      load();
    });
  }

  function wire() {
    for (const button of document.querySelectorAll("#view-tabs button")) {
      button.addEventListener("click", () => showView(button.dataset.view));
    }
    for (const th of $("streams").tHead.rows[0].cells) {
      th.querySelector("button").addEventListener("click", () => sortBy(th.dataset.sort));
    }
    let filterTimer = 0;
    $("filter").addEventListener("input", () => {
      window.clearTimeout(filterTimer);
      filterTimer = window.setTimeout(() => {
        state.streams.filter = $("filter").value;
        state.streams.offset = 0;
        loadStreams();
      }, 200);
    });
    pageButtons("streams", state.streams, "offset", kStreamsPage, loadStreams);
    pageButtons("bytes", state, "bytesOffset", kBytesPage, () => {
      state.selected = state.bytesOffset;
      loadBytes();
    });
    $("hex").addEventListener("click", (event) => {
      const target = event.target.closest("[data-offset]");
      if (target) selectByte(Number(target.dataset.offset));
    });
    $("hex").addEventListener("keydown", hexKey);
    $("jump").addEventListener("keydown", (event) => {
      if (event.key === "Enter") jump();
    });
    $("tree").addEventListener("click", treeClick);
    $("tree").addEventListener("keydown", treeKey);
    for (const button of document.querySelectorAll("#view-tree [data-which]")) {
      button.addEventListener("click", () => setTreeWhich(button.dataset.which));
    }
    $("only-different").addEventListener("change", () => {
      state.diff.only = $("only-different").checked ? "different" : "all";
      state.diff.offset = 0;
      loadDiff();
    });
    pageButtons("diff", state.diff, "offset", kStreamsPage, loadDiff);
    pageButtons("diff-bytes", state.diff, "bytesOffset", kBytesPage, loadDiffBytes);
    $("notice-close").addEventListener("click", () => {
      $("notice").hidden = true;
    });
    // "/" goes to the filter, as in many viewers; Escape leaves it.
    document.addEventListener("keydown", (event) => {
      const typing = event.target instanceof HTMLInputElement;
      if (event.key === "/" && !typing) {
        event.preventDefault();
        showView("streams");
        $("filter").focus();
      } else if (event.key === "Escape" && typing) {
        event.target.blur();
      }
    });
  }

  async function start() {
    wire();
    try {
      await loadFiles();
      await Promise.all([loadStreams(), loadFaults()]);
      document.body.dataset.ready = "true";
    } catch (e) {
      showError(e);
    }
    window.setTimeout(poll, kPollMs);
  }

  start();
})();
