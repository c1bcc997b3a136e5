#!/usr/bin/env python3
"""Checks that the project's libraries form layers: no library includes or
links a library above it, and no two libraries use each other, directly or
round a circle.

It also checks that every service keeps one shape: a folder
products/veltra/services/<folder> has its headers under
include/veltra/services/<folder>/ and its code in the namespace
Veltra::Services::<Folder>; an operator folder likewise under
veltra/operators/<folder>/ and Veltra::Operators::<Folder>. <Folder> is the
folder's name in any case, without its underscores (call_log: CallLog).

A library is a CMake library target below platform/ or products/; the headers
it owns are those in the include folders it exposes (PUBLIC or INTERFACE). A
library uses another when one of its files (its sources, its own headers, the
private headers they include) includes a header the other owns, or when it
names the other in target_link_libraries. Test programs are not libraries:
they may use whatever they test with.

    python3 scripts/check_layers.py [ROOT]    check the tree (default: here)
    python3 scripts/check_layers.py --self-test
                                   plant faults in a copy and see them found
"""

import os
import re
import sys
import tempfile

# The order of the project, from the ground up: each layer, the folders that
# hold its libraries, and the layers its libraries may use besides their own.
LAYERS = [
    ("platform", ["platform"], []),
    ("corvane", ["products/corvane"], ["platform"]),
    ("nuvex", ["products/nuvex"], ["platform", "corvane"]),
    ("services", ["products/veltra/services", "products/veltra/operators"], ["platform", "corvane", "nuvex"]),
    ("shell", ["products/veltra/application"], ["platform", "corvane", "nuvex", "services"]),
    # The companion programs stand beside the shell and use only the ground.
    ("companions", ["products/today", "products/activate_today", "products/desktop"], ["platform", "corvane"]),
]

# The engine's areas (the libraries nuvex_<area>; `nuvex` is the engine library
# that holds them all), from the ground up. An area uses areas of lower levels,
# and areas of its own level as long as no circle forms. An area not named here
# stands at DEFAULT_NUVEX_LEVEL, beside render and sprite.
NUVEX_LEVELS = [
    ["package", "script", "transform", "redirect", "swigrt"],
    ["locale", "anim", "package_writer"],
    ["core"],
    ["render", "gles", "component", "sprite"],
    ["bindings", "swiglists"],
    ["startup"],
    ["nuvex"],
]
DEFAULT_NUVEX_LEVEL = 3

SOURCE_EXTENSIONS = (".h", ".hpp", ".hh", ".inl", ".c", ".cc", ".cpp", ".cxx")
LIBRARY_KINDS = {"STATIC", "SHARED", "OBJECT", "INTERFACE", "MODULE"}
SCOPES = {"PUBLIC", "PRIVATE", "INTERFACE"}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def layer_of(relative_dir):
    for name, folders, _ in LAYERS:
        for folder in folders:
            if relative_dir == folder or relative_dir.startswith(folder + "/"):
                return name
    return None


def allowed_layers(name):
    for layer, _, uses in LAYERS:
        if layer == name:
            return set(uses)
    return set()


def nuvex_area(target):
    return "nuvex" if target == "nuvex" else target[len("nuvex_"):] if target.startswith("nuvex_") else target


def nuvex_level(target):
    """The area's level and whether the table names it."""
    area = nuvex_area(target)
    for level, areas in enumerate(NUVEX_LEVELS):
        if area in areas:
            return level, True
    return DEFAULT_NUVEX_LEVEL, False


def level_text(target):
    level, named = nuvex_level(target)
    text = "%s (level %d" % (target, level)
    if not named:
        text += ", not in NUVEX_LEVELS of scripts/check_layers.py: placed beside render and sprite"
    return text + ")"


# --- Reading CMake ---------------------------------------------------------


def cmake_commands(text):
    """(name, arguments) of each command, comments and quotes respected."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "#":
            i = text.find("\n", i)
            if i < 0:
                return
            continue
        m = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(").match(text, i)
        if not m or (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
            i += 1
            continue
        name = m.group(1).lower()
        i = m.end()
        depth, args, current = 1, [], ""
        while i < n and depth:
            c = text[i]
            if c == '"':
                end = text.find('"', i + 1)
                end = n if end < 0 else end
                current += text[i + 1:end]
                i = end + 1
                continue
            if c == "#" and not current:
                i = text.find("\n", i)
                i = n if i < 0 else i
                continue
            if c == "(":
                depth += 1
            elif c == ")":
                depth -= 1
                if not depth:
                    break
            if c.isspace() and depth == 1:
                if current:
                    args.append(current)
                current = ""
            else:
                current += c
            i += 1
        if current:
            args.append(current)
        i += 1
        yield name, args


class Target:
    def __init__(self, name, directory, layer):
        self.name = name
        self.directory = directory  # relative to the root
        self.layer = layer
        self.sources = []
        self.public_dirs = []
        self.private_dirs = []
        self.links = []


def read_targets(root):
    targets = {}
    for top in ("platform", "products"):
        for directory, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in ("tests", "testdata"))
            if "CMakeLists.txt" not in files:
                continue
            relative = os.path.relpath(directory, root).replace(os.sep, "/")
            with open(os.path.join(directory, "CMakeLists.txt"), encoding="utf-8") as f:
                text = f.read()
            read_cmake(text, relative, targets)
    return targets


def read_cmake(text, relative, targets):
    in_function = 0
    variables = {"CMAKE_CURRENT_SOURCE_DIR": relative, "CMAKE_CURRENT_LIST_DIR": relative}

    def expand(value):
        value = re.sub(r"\$\{(\w+)\}", lambda m: variables.get(m.group(1), m.group(0)), value)
        return None if "${" in value or "$<" in value else value

    def path_of(value):
        value = expand(value)
        if value is None:
            return None
        if os.path.isabs(value) or value.startswith(relative + "/") or value == relative:
            return os.path.normpath(value).replace(os.sep, "/")
        return os.path.normpath(os.path.join(relative, value)).replace(os.sep, "/")

    for name, args in cmake_commands(text):
        if name in ("function", "macro"):
            in_function += 1
            continue
        if name in ("endfunction", "endmacro"):
            in_function -= 1
            continue
        if in_function or not args:
            continue
        if name == "set" and len(args) == 2:
            value = expand(args[1])
            if value is not None:
                variables[args[0]] = value
        elif name == "add_library":
            kinds = [a for a in args[1:] if a in LIBRARY_KINDS or a in ("IMPORTED", "ALIAS", "EXCLUDE_FROM_ALL")]
            if "IMPORTED" in kinds or "ALIAS" in kinds:
                continue
            target = Target(args[0], relative, layer_of(relative))
            target.sources = [p for p in (path_of(a) for a in args[1:] if a not in kinds) if p]
            targets[args[0]] = target
        elif name in ("target_sources", "target_include_directories", "target_link_libraries"):
            target = targets.get(args[0])
            if not target:
                continue
            scope = "PUBLIC" if name == "target_link_libraries" else "PRIVATE"
            for arg in args[1:]:
                if arg in SCOPES:
                    scope = arg
                    continue
                if arg in ("SYSTEM", "BEFORE", "AFTER", "LINK_PUBLIC", "LINK_PRIVATE"):
                    continue
                if name == "target_sources":
                    path = path_of(arg)
                    if path:
                        target.sources.append(path)
                elif name == "target_include_directories":
                    path = path_of(arg)
                    if path:
                        (target.private_dirs if scope == "PRIVATE" else target.public_dirs).append(path)
                else:
                    value = expand(arg)
                    if value:
                        target.links.append(value)


# --- Following includes -----------------------------------------------------


def read_includes(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return INCLUDE_RE.findall(f.read())
    except OSError:
        return []


def header_owners(root, targets):
    """Include path ("nuvex/Node.h") -> (owning target, file)."""
    owners = {}
    for target in targets.values():
        for folder in target.public_dirs:
            base = os.path.join(root, folder)
            for directory, _, files in os.walk(base):
                for file in files:
                    if file.endswith(SOURCE_EXTENSIONS):
                        full = os.path.join(directory, file)
                        key = os.path.relpath(full, base).replace(os.sep, "/")
                        owners.setdefault(key, (target.name, os.path.relpath(full, root).replace(os.sep, "/")))
    return owners


def include_edges(root, targets, owners):
    """(user, used) -> a line that shows the use."""
    owned_files = {file: owner for owner, file in owners.values()}
    edges = {}
    for target in targets.values():
        start = [s for s in target.sources if s.endswith(SOURCE_EXTENSIONS)]
        start += [file for file, owner in owned_files.items() if owner == target.name]
        seen, pending = set(), list(start)
        while pending:
            file = pending.pop()
            if file in seen:
                continue
            seen.add(file)
            for quote, name in read_includes(os.path.join(root, file)):
                local = os.path.normpath(os.path.join(os.path.dirname(file), name)).replace(os.sep, "/")
                if quote == '"' and os.path.isfile(os.path.join(root, local)):
                    owner = owned_files.get(local)
                    if owner and owner != target.name:
                        edges.setdefault((target.name, owner), "%s includes %s" % (file, name))
                    elif not owner:
                        pending.append(local)
                    continue
                found = owners.get(name)
                if found and found[0] != target.name:
                    edges.setdefault((target.name, found[0]), "%s includes %s" % (file, name))
    return edges


# --- The check ---------------------------------------------------------------


SERVICE_KINDS = (("services", "Services"), ("operators", "Operators"))
NAMESPACE_RE = re.compile(r"^\s*namespace\s+((?:Veltra|NTQ)\b[\w:]*)\s*\{", re.M)


def service_shape(root):
    """Headers and namespaces of each service folder that break its shape."""
    errors = []
    for kind, space in SERVICE_KINDS:
        base = os.path.join(root, "products", "veltra", kind)
        if not os.path.isdir(base):
            continue
        for folder in sorted(os.listdir(base)):
            top = os.path.join(base, folder)
            if not os.path.isdir(top):
                continue
            prefix = "veltra/%s/%s/" % (kind, folder)
            name = folder.replace("_", "").lower()
            for directory, dirs, files in os.walk(top):
                dirs.sort()
                for file in sorted(files):
                    if not file.endswith(SOURCE_EXTENSIONS):
                        continue
                    path = os.path.join(directory, file)
                    relative = os.path.relpath(path, root)
                    parts = os.path.relpath(path, top).split(os.sep)
                    if "include" in parts:
                        under = "/".join(parts[parts.index("include") + 1:])
                        if not under.startswith(prefix):
                            errors.append("shape: %s is not under %s, the include path of %s/%s" % (
                                relative, prefix, kind, folder))
                    with open(path, encoding="utf-8", errors="replace") as f:
                        text = f.read()
                    for match in NAMESPACE_RE.finditer(text):
                        words = match.group(1).split("::")
                        if words[:2] != ["Veltra", space] or len(words) < 3 or words[2].lower() != name:
                            errors.append("shape: %s opens namespace %s; the code of %s/%s belongs in Veltra::%s::<%s>" % (
                                relative, match.group(1), kind, folder, space, folder))
    return errors


def check(root):
    errors = service_shape(root)
    targets = read_targets(root)
    owners = header_owners(root, targets)
    edges = include_edges(root, targets, owners)
    for target in targets.values():
        for link in target.links:
            if link in targets and link != target.name:
                edges.setdefault((target.name, link), "%s/CMakeLists.txt: %s links %s" % (target.directory, target.name, link))

    for (user, used), evidence in sorted(edges.items()):
        a, b = targets[user], targets[used]
        if not a.layer or not b.layer:
            continue
        if a.layer != b.layer:
            if b.layer not in allowed_layers(a.layer):
                errors.append("upward: %s (%s) uses %s (%s), but %s may use only %s: %s" % (
                    user, a.layer, used, b.layer, a.layer, ", ".join(sorted(allowed_layers(a.layer))) or "itself",
                    evidence))
        elif a.layer == "nuvex" and nuvex_level(used)[0] > nuvex_level(user)[0]:
            errors.append("upward: %s uses %s, which sits above it: %s" % (level_text(user), level_text(used), evidence))

    for circle in circles({k: v for k, v in edges.items() if targets[k[0]].layer and targets[k[1]].layer}):
        steps = ["%s (%s)" % (" -> ".join(pair), edges[pair]) for pair in zip(circle, circle[1:])]
        errors.append("circle: %s use each other: %s" % (" -> ".join(circle), "; ".join(steps)))
    return errors


def circles(edges):
    """One circle (a list of names, first == last) for each strongly connected
    group of more than one library."""
    graph = {}
    for user, used in edges:
        graph.setdefault(user, set()).add(used)
        graph.setdefault(used, set())
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def connect(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for next_node in sorted(graph[node]):
            if next_node not in index:
                connect(next_node)
                low[node] = min(low[node], low[next_node])
            elif next_node in on_stack:
                low[node] = min(low[node], index[next_node])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(set(group))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            connect(node)
    found = []
    for group in groups:
        start = min(group)
        path, parents = None, {start: None}
        queue = [start]
        while queue and path is None:
            node = queue.pop(0)
            for next_node in sorted(graph[node] & group):
                if next_node == start:
                    path = [node]
                    while parents[path[-1]] is not None:
                        path.append(parents[path[-1]])
                    path = list(reversed(path)) + [start]
                    break
                if next_node not in parents:
                    parents[next_node] = node
                    queue.append(next_node)
        found.append(path)
    return found


# --- Self-test -----------------------------------------------------------------


def copy_tree(root, destination):
    for top in ("platform", "products"):
        for directory, dirs, files in os.walk(os.path.join(root, top)):
            relative = os.path.relpath(directory, root)
            for file in files:
                if file == "CMakeLists.txt" or file.endswith(SOURCE_EXTENSIONS):
                    os.makedirs(os.path.join(destination, relative), exist_ok=True)
                    os.link(os.path.join(directory, file), os.path.join(destination, relative, file))


def write(root, relative, text, append=False):
    """Writes a new file in place of the copy's link to the tree's file."""
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        if append:
            with open(path, encoding="utf-8") as f:
                text = f.read() + text
        os.unlink(path)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def self_test(root):
    """Each case plants something in a fresh copy of the tree and names a
    text the check's report must hold, or None when the check must pass."""
    engine = "products/nuvex/nuvex/src"
    new_area = ("add_library(nuvex_newarea STATIC New.cpp)\n"
                "target_include_directories(nuvex_newarea PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)\n"
                "target_link_libraries(nuvex_newarea PUBLIC nuvex_core nuvex_render nuvex_sprite)\n")
    cases = [
        ("the tree as it stands", [], None),
        ("an upward include", [(engine + "/package/Deserializer.cpp", '#include "nuvex/Movie.h"\n', True)],
         "upward: nuvex_package (level 0) uses nuvex_core (level 2)"),
        ("an upward link", [("products/corvane/lua/CMakeLists.txt",
                             "target_link_libraries(corvane_lua PRIVATE nuvex_core)\n", True)],
         "upward: corvane_lua (corvane) uses nuvex_core (nuvex)"),
        ("two areas of one level including each other",
         [(engine + "/render/Image.cpp", '#include "nuvex/GLESSprite2D.h"\n', True)],
         "circle: nuvex_render -> nuvex_sprite -> nuvex_render"),
        ("two platform areas including each other",
         [("platform/kernel/src/planted.cpp", '#include "platform/window.h"\n', False),
          ("platform/kernel/CMakeLists.txt", "target_sources(platform_kernel PRIVATE src/planted.cpp)\n", True)],
         # The window stand-in also reaches the kernel through the device
         # files, so the circle may run through them as well.
         "platform_kernel -> platform_window"),
        ("a new engine area beside sprite",
         [(engine + "/newarea/CMakeLists.txt", new_area, False),
          (engine + "/newarea/include/nuvex/New.h", '#include "nuvex/GLESSprite2D.h"\n', False),
          (engine + "/newarea/New.cpp", '#include "nuvex/New.h"\n#include "nuvex/Node.h"\n', False)], None),
        ("a new engine area reaching the bindings",
         [(engine + "/newarea/CMakeLists.txt", new_area, False),
          (engine + "/newarea/New.cpp", '#include "nuvex/swig/EngineModule.h"\n', False)],
         "nuvex_newarea (level 3, not in NUVEX_LEVELS"),
        ("a service over the engine",
         [("products/veltra/services/planted/CMakeLists.txt",
           "add_library(veltra_services_planted STATIC a.cpp)\n"
           "target_link_libraries(veltra_services_planted PUBLIC nuvex_core corvane_lua)\n", False),
          ("products/veltra/services/planted/a.cpp", '#include "nuvex/Movie.h"\n', False)], None),
        ("a service over the shell",
         [("products/veltra/services/planted/CMakeLists.txt",
           "add_library(veltra_services_planted STATIC a.cpp)\n"
           "target_link_libraries(veltra_services_planted PUBLIC veltra_shell_planted)\n", False),
          ("products/veltra/services/planted/a.cpp", "", False),
          ("products/veltra/application/CMakeLists.txt", "add_library(veltra_shell_planted STATIC b.cpp)\n", False),
          ("products/veltra/application/b.cpp", "", False)],
         "upward: veltra_services_planted (services) uses veltra_shell_planted (shell)"),
        ("a service header under another service's path",
         [("products/veltra/services/weather/include/veltra/services/tray/Planted.h", "", False)],
         "shape: products/veltra/services/weather/include/veltra/services/tray/Planted.h is not under "
         "veltra/services/weather/"),
        ("a service header straight under veltra/",
         [("products/veltra/operators/zyp/include/veltra/Planted.h", "", False)],
         "shape: products/veltra/operators/zyp/include/veltra/Planted.h is not under veltra/operators/zyp/"),
        ("a service's code in another service's namespace",
         [("products/veltra/services/call_log/src/planted.cpp", "namespace Veltra::Services::Messaging {\n}\n", False)],
         "shape: products/veltra/services/call_log/src/planted.cpp opens namespace Veltra::Services::Messaging"),
        ("an operator's code in the services' namespace",
         [("products/veltra/operators/rss/src/planted.cpp", "namespace Veltra::Services::RSS {\n}\n", False)],
         "opens namespace Veltra::Services::RSS"),
        ("a new service of the right shape",
         [("products/veltra/services/new_thing/include/veltra/services/new_thing/New.h",
           "namespace Veltra::Services::NewThing {\n}\n", False),
          ("products/veltra/services/new_thing/swig/src/wrap.cpp", "namespace Veltra::Services::NewThing::swig {\n}\n",
           False)], None),
        ("a companion over the engine",
         [("products/today/CMakeLists.txt", "add_library(today_planted STATIC a.cpp)\n", False),
          ("products/today/a.cpp", '#include "nuvex/Node.h"\n', False)],
         "upward: today_planted (companions) uses nuvex_core (nuvex)"),
    ]
    failures = 0
    for title, plants, expected in cases:
        with tempfile.TemporaryDirectory() as copy:
            copy_tree(root, copy)
            for relative, text, append in plants:
                write(copy, relative, text, append)
            report = check(copy)
        text = "\n".join(report)
        if expected is None:
            ok = not report
        else:
            ok = expected in text
        print("%s: %s" % ("ok" if ok else "FAILED", title))
        if not ok:
            failures += 1
            print("  expected %s; the check said:\n  %s" % (
                repr(expected) if expected else "no fault", text.replace("\n", "\n  ") or "nothing"))
    return failures


def main(argv):
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if argv[1:2] == ["--self-test"]:
        return 1 if self_test(here) else 0
    root = argv[1] if len(argv) > 1 else here
    errors = check(root)
    for error in errors:
        print(error)
    if errors:
        print("%d layering fault(s); the order is in scripts/check_layers.py" % len(errors))
        return 1
    print("layers: every library uses only those below it, and every service keeps its shape")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
