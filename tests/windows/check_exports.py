#!/usr/bin/python3
"""The export tables of the Windows DLLs against what the headers declare.

    check_exports.py OBJDUMP CXXFILT INCLUDE_DIR MODULE_DLL (DLL MACRO)...

The module's DLL must export LoadApp and nothing else. Each library DLL must export
exactly what its headers mark with its macro (SORVEL_CLASSLIB_API, SORVEL_HOST_API):
for a class so marked, its members, type information and virtual table; for a function
so marked, the function; nothing of the C++ run time (std::, __gnu_cxx::) and nothing
unmarked. Exit status 1, with what differs, on any mismatch."""
import pathlib
import re
import subprocess
import sys


def exports(objdump, dll):
    """The names of a DLL's export table, as objdump -p prints them."""
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True,
                          text=True).stdout
    names, inside = [], False
    for line in text.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            inside = True
        elif inside:
            match = re.match(r"\s+\[\s*\d+\]\s+(\S+)$", line)
            if not match:
                break
            names.append(match.group(1))
    return names


def declared(include_dir, macro):
    """The classes and the functions that the headers mark with macro."""
    classes, functions = set(), set()
    for header in sorted(pathlib.Path(include_dir).glob("*.h")):
        if header.name == "Export.h":  # where the macros are defined
            continue
        text = header.read_text()
        classes.update(re.findall(r"\bclass\s+" + macro + r"\s+(\w+)", text))
        # A function: the macro, its result type, its name and "(".
        functions.update(re.findall(macro + r"\s+[\w\s\*&]*?\b(\w+|operator\W+?)\s*\(", text))
    return classes, functions


def owners(demangled):
    """The class (or the function) that an exported symbol belongs to, first, and the
    classes nested in it on the way to the symbol."""
    for prefix in ("typeinfo name for ", "typeinfo for ", "vtable for "):
        if demangled.startswith(prefix):
            return demangled[len(prefix):].split("::")
    parts = demangled.split("(")[0].split("::")
    return parts[:-1] if len(parts) > 1 else parts


def main(argv):
    objdump, cxxfilt, include_dir, module = argv[1:5]
    faults = []
    module_exports = exports(objdump, module)
    if module_exports != ["LoadApp"]:
        faults.append(f"{module}: exports {module_exports}, not LoadApp alone")
    pairs = argv[5:]
    for dll, macro in zip(pairs[0::2], pairs[1::2]):
        names = exports(objdump, dll)
        demangled = subprocess.run([cxxfilt], input="\n".join(names), check=True,
                                   capture_output=True, text=True).stdout.splitlines()
        classes, functions = declared(include_dir, macro)
        seen = set()
        for name, plain in zip(names, demangled):
            if plain.startswith(("std::", "__gnu_cxx::", "operator ")):
                faults.append(f"{dll}: exports the C++ run time's {plain}")
                continue
            who = owners(plain)
            if who[0] not in classes and who[0] not in functions:
                faults.append(f"{dll}: exports {plain} ({name}), which no header marks "
                              f"with {macro}")
            seen.update(who)
        for missing in sorted((classes | functions) - seen):
            faults.append(f"{dll}: exports nothing of {missing}, which a header marks "
                          f"with {macro}")
        print(f"{dll}: {len(names)} exports, of {len(classes)} classes and "
              f"{len(functions)} functions")
    print(f"{module}: {module_exports}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
