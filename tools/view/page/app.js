"use strict";
// A first page: the files the server was given, as text.
fetch("/api/files").then((r) => r.json()).then((answer) => {
    const list = document.getElementById("files");
    for (const file of answer.files) {
        const item = document.createElement("li");
        item.textContent = file.path + ": " + file.streams + " streams";
        list.appendChild(item);
    }
});
