#!/usr/bin/python3
"""Installs the built packages on a bare Debian 12 system and uses them as an office would.

A minimal root made by debootstrap (from the registry this machine's apt uses) is kept in the
system cache folder and copied afresh for every run; downloaded packages are kept there too. In
the copy, `apt-get install --no-install-recommends ./*.deb` must bring in everything the programs
need through their declared dependencies alone. Then, under an Xvfb started from outside:
the sample work program and the demo help server from orvane-pelmo-tools, the administrator's
/etc/xdg/orvane-pelmo/config.ini pointing at that server, and /usr/bin/orvane-pelmo started by a
plain user in their home folder. The client must lie over the work program, answer the server's
version check, keep its folders and settings under the user's XDG folders and log that it read the
administrator's file. Finally `apt-get purge` must leave nothing behind but the user's data.

Runs as root (chroot, mounts). Usage: install_test.py <dist folder>
Environment: PELMO_INSTALL_CACHE (default /var/cache/orvane-pelmo/install-test),
PELMO_INSTALL_WORK (default build-release/install-test), PELMO_INSTALL_KEEP=1 keeps the root.
"""
import contextlib
import fcntl
import hashlib
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
SUITE = "bookworm"
USER = "clerk"
DEADLINE = 60  # seconds for any one step to show its result; a busy machine is only slower
TIMES = {}


class Failure(Exception):
    pass


def log(text):
    print(f"install-test: {text}", flush=True)


def run(command, **kwargs):
    kwargs.setdefault("check", True)
    return subprocess.run(command, **kwargs)


def wait_for(what, predicate, limit=DEADLINE):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure(f"{what}: not seen within {limit} s")


@contextlib.contextmanager
def timed(name):
    start = time.monotonic()
    yield
    TIMES[name] = time.monotonic() - start


def host_mirror():
    """The Debian registry this machine's apt reads, and the deb822 sources to give the root."""
    sources = pathlib.Path("/etc/apt/sources.list.d/debian.sources")
    if sources.exists():
        text = sources.read_text()
        match = re.search(r"^URIs:\s*(\S+/debian)\s*$", text, re.M)
        if match:
            return match.group(1), text
    for line in pathlib.Path("/etc/apt/sources.list").read_text().splitlines():
        match = re.match(rf"^deb\s+(?:\[[^]]*\]\s+)?(\S+/debian)/?\s+{SUITE}\s", line)
        if match:
            return match.group(1), None
    return "http://deb.debian.org/debian", None


def bare_root(cache: pathlib.Path, mirror: str) -> pathlib.Path:
    """The cached minimal root for this mirror, made once per machine."""
    key = hashlib.sha256(f"{SUITE} minbase {mirror}".encode()).hexdigest()[:12]
    pristine = cache / f"{SUITE}-minbase-{key}"
    if (pristine / ".complete").exists():
        log(f"bare root from the cache: {pristine}")
        return pristine
    partial = cache / f"{pristine.name}.partial"
    shutil.rmtree(partial, ignore_errors=True)
    cache.mkdir(parents=True, exist_ok=True)
    log(f"making the bare root with debootstrap from {mirror} (kept in {cache})")
    run(["debootstrap", "--variant=minbase", SUITE, str(partial), mirror], stdout=subprocess.DEVNULL)
    (partial / ".complete").touch()
    partial.rename(pristine)
    return pristine


class Chroot:
    def __init__(self, path: pathlib.Path, archives: pathlib.Path):
        self.path = path
        self.archives = archives
        self.mounted = []

    def __enter__(self):
        binds = [("/dev", "dev"), ("/dev/pts", "dev/pts"), ("/tmp/.X11-unix", "tmp/.X11-unix"),
                 (str(self.archives), "var/cache/apt/archives")]
        self.mount(["-t", "proc", "proc"], "proc")
        for source, target in binds:
            self.mount(["--bind", source], target)
        return self

    def mount(self, how, target):
        where = self.path / target
        where.mkdir(parents=True, exist_ok=True)
        run(["mount", *how, str(where)])
        self.mounted.append(where)

    def __exit__(self, *exc):
        for where in reversed(self.mounted):
            subprocess.run(["umount", "-l", str(where)], check=False)

    def run(self, command, user=None, **kwargs):
        prefix = ["/usr/sbin/chroot"] + ([f"--userspec={user}:{user}"] if user else []) + [str(self.path)]
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive"}
        env.update(kwargs.pop("env", {}))
        return run(prefix + command, env=env, **kwargs)

    def start(self, command, user, env, output):
        prefix = ["/usr/sbin/chroot", f"--userspec={user}:{user}", str(self.path)]
        return subprocess.Popen(prefix + command, env=env, stdout=output, stderr=subprocess.STDOUT,
                                start_new_session=True, cwd="/")


def files_of(root: pathlib.Path, skip):
    """Every path under root but the skipped top folders, as absolute names inside the root."""
    found = set()
    for folder, dirs, files in os.walk(root):
        relative = "/" + os.path.relpath(folder, root).lstrip(".")
        dirs[:] = [d for d in dirs if f"{relative.rstrip('/')}/{d}" not in skip]
        for name in dirs + files:
            found.add(f"{relative.rstrip('/')}/{name}")
    return found


def owned_by_packages(root: pathlib.Path):
    owned = set()
    for listing in (root / "var/lib/dpkg/info").glob("*.list"):
        owned.update(line for line in listing.read_text(errors="replace").splitlines() if line)
    # Links that update-alternatives made for installed packages belong to them too.
    for alternative in (root / "var/lib/dpkg/alternatives").glob("*"):
        owned.update(line for line in alternative.read_text(errors="replace").splitlines() if line.startswith("/"))
    owned.update(f"/etc/alternatives/{alternative.name}" for alternative in (root / "var/lib/dpkg/alternatives").glob("*"))
    # So do the start links update-rc.d made for their init scripts.
    for link in root.glob("etc/rc?.d/*"):
        if link.is_symlink() and f"/etc/init.d/{os.readlink(link).rsplit('/', 1)[-1]}" in owned:
            owned.add("/" + str(link.relative_to(root)))
    # dpkg lists paths as packed; on a /usr-merged system /lib is usr/lib and so on.
    merged = ("/bin/", "/sbin/", "/lib/", "/lib64/")
    return (owned | {p.replace("/usr/", "/", 1) for p in owned if p.startswith("/usr/")}
            | {"/usr" + p for p in owned if p.startswith(merged)})


# Left after a purge without being ours: state and caches of apt, dpkg and the tools run here.
NOT_OURS = (
    "/var/lib/dpkg/", "/var/lib/apt/", "/var/cache/", "/var/log/", "/tmp/", "/run/", "/var/tmp/",
    "/etc/ld.so.cache",
    # Made by the triggers of libraries that stay installed (font, MIME, pixbuf and icon caches).
    "/var/lib/ucf/", "/etc/fonts/", "/usr/share/mime/", "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/",
    "/usr/share/icons/hicolor/icon-theme.cache", "/etc/ssl/certs/", "/usr/lib/ssl/",
    "/var/lib/dbus/", "/etc/machine-id", "/usr/lib/python3/", "/usr/lib/x86_64-linux-gnu/gio/modules/",
    # fontconfig's postinst makes the local fonts folder.
    "/usr/local/share/fonts",
)


def xdotool(display, *arguments):
    result = subprocess.run(["xdotool", *arguments], env={**os.environ, "DISPLAY": display},
                            capture_output=True, text=True)
    return result.stdout.split() if result.returncode == 0 else []


def geometry(display, window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env={**os.environ, "DISPLAY": display},
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")) if "X" in values else None


def free_display():
    for number in range(90, 200):
        if not pathlib.Path(f"/tmp/.X11-unix/X{number}").exists() and not pathlib.Path(f"/tmp/.X{number}-lock").exists():
            return number
    raise Failure("no free X display number")


def use_the_installed_client(root: Chroot, display_number: int):
    display = f":{display_number}"
    home = root.path / "home" / USER
    env = {"PATH": "/usr/bin:/bin", "HOME": f"/home/{USER}", "USER": USER, "LANG": "C.UTF-8",
           "DISPLAY": display, "XDG_RUNTIME_DIR": f"/tmp/runtime-{USER}"}
    runtime = root.path / "tmp" / f"runtime-{USER}"
    runtime.mkdir(mode=0o700, exist_ok=True)
    shutil.chown(runtime, *[int(v) for v in owner_of(home)])

    processes = []
    outputs = {}

    def start(name, command):
        outputs[name] = (root.path / "tmp" / f"{name}.out")
        processes.append((name, root.start(command, USER, env, open(outputs[name], "wb"))))
        return processes[-1][1]

    try:
        start("sample-app", ["/usr/bin/pelmo-sample-app"])
        work = wait_for("the sample work program's window", lambda: xdotool(display, "search", "--name", "^접수$"))[0]
        # The server runs in the user's home, as anyone trying the tools would start it.
        start("devserver", ["/bin/sh", "-c", f"cd /home/{USER} && exec pelmo-devserver --port 0 --db demo.sqlite"])
        port = wait_for("the help server's port", lambda: re.findall(r"listening on 127\.0\.0\.1:(\d+)",
                                                                     outputs["devserver"].read_text(errors="replace")))[0]
        # The administrator points every user at the installation's server.
        admin = root.path / "etc/xdg/orvane-pelmo/config.ini"
        template = admin.read_text(encoding="utf-8")
        if "[Server]\n" not in template:
            raise Failure("the administrator's template has no [Server] section")
        admin.write_text(template.replace("[Server]\n", f"[Server]\nPort={port}\n", 1), encoding="utf-8")

        client = start("client", ["/bin/sh", "-c", f"cd /home/{USER} && exec /usr/bin/orvane-pelmo"])
        wait_for("the client's answer to the version check (rqVersionOk on the server)",
                 lambda: re.search(r"#\d+ received rqVersionOk", outputs["devserver"].read_text(errors="replace")))
        work_rect = geometry(display, work)

        def overlay_over_work():
            for window in xdotool(display, "search", "--onlyvisible", "--pid", str(client.pid), "--name", ""):
                rect = geometry(display, window)
                # The client is 15 pixels narrower and 35 shorter than the program, at its corner.
                if rect and work_rect and rect == (work_rect[0], work_rect[1], work_rect[2] - 15, work_rect[3] - 35):
                    return rect
            return None

        wait_for(f"the client over the work program at {work_rect}", overlay_over_work)
        log(f"client over the work program at {work_rect}, version check answered on port {port}")

        client.send_signal(signal.SIGTERM)  # the polite request runs the normal shutdown
        if client.wait(DEADLINE) != 0:
            raise Failure(f"the client ended with {client.returncode}")
    except Failure as failure:
        told = "".join(f"\n--- {name}:\n{path.read_text(errors='replace')[-3000:]}" for name, path in outputs.items())
        raise Failure(f"{failure}{told}") from None
    finally:
        for name, process in processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    data = home / ".local/share/orvane-pelmo"
    for folder in ("User Save", "User Down", "Down Load", "Log/User"):
        if not (data / folder).is_dir():
            raise Failure(f"~/.local/share/orvane-pelmo/{folder} was not made")
    logs = "".join(p.read_text(encoding="utf-8", errors="replace") for p in (data / "Log/User").glob("*.log"))
    if "config.ini: read /etc/xdg/orvane-pelmo/config.ini" not in logs:
        raise Failure("the session log does not say that /etc/xdg/orvane-pelmo/config.ini was read:\n" + logs[:4000])
    users = home / ".config/orvane-pelmo/config.ini"
    if not users.exists() or "Name=" not in users.read_text(encoding="utf-8"):
        raise Failure("the writer name was not saved in ~/.config/orvane-pelmo/config.ini")
    if "[Writer]" in admin.read_text(encoding="utf-8"):
        raise Failure("the client wrote to the administrator's config.ini")
    beside = [p.name for p in (root.path / "usr/bin").iterdir() if p.name in ("Log", "User Save", "Down Load")]
    if beside:
        raise Failure(f"folders made beside the executable in /usr/bin: {beside}")


def owner_of(path: pathlib.Path):
    info = path.stat()
    return info.st_uid, info.st_gid


def main():
    if os.geteuid() != 0:
        sys.exit("install_test.py needs root (chroot and mounts)")
    debs = sorted(pathlib.Path(sys.argv[1]).resolve().glob("orvane-pelmo*.deb"))
    if len(debs) != 2:
        sys.exit(f"expected the two packages in {sys.argv[1]}")
    cache = pathlib.Path(os.environ.get("PELMO_INSTALL_CACHE", "/var/cache/orvane-pelmo/install-test"))
    work = pathlib.Path(os.environ.get("PELMO_INSTALL_WORK", ROOT / "build-release/install-test"))
    mirror, sources = host_mirror()
    started = time.monotonic()
    # One run at a time per cache: a second waits rather than sharing a half-made root or the downloads.
    cache.mkdir(parents=True, exist_ok=True)
    lock = open(cache / ".lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)

    with timed("bare root"):
        pristine = bare_root(cache, mirror)
        shutil.rmtree(work, ignore_errors=True)
        work.parent.mkdir(parents=True, exist_ok=True)
        run(["cp", "-a", "--reflink=auto", str(pristine), str(work)])
    archives = cache / "apt-archives"
    (archives / "partial").mkdir(parents=True, exist_ok=True)
    if sources:
        (work / "etc/apt/sources.list").unlink(missing_ok=True)
        (work / "etc/apt/sources.list.d/debian.sources").write_text(sources)
    shutil.copy("/etc/resolv.conf", work / "etc/resolv.conf")
    # Downloaded packages stay in the cache for the next run.
    (work / "etc/apt/apt.conf.d/99keep-downloads").write_text('Binary::apt::APT::Keep-Downloaded-Packages "true";\n')

    display_number = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{display_number}", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with Chroot(work, archives) as root:
            root.run(["useradd", "--create-home", "--shell", "/bin/sh", USER])
            with timed("apt-get update"):
                root.run(["apt-get", "update", "-qq"])
            skip = {"/proc", "/dev", "/sys", "/tmp", "/var/cache/apt/archives", "/run"}
            before = files_of(work, skip)

            shutil.copytree(debs[0].parent, work / "tmp/debs", dirs_exist_ok=True,
                            ignore=lambda _d, names: [n for n in names if not n.endswith(".deb")])
            with timed("install"):
                root.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends",
                          *[f"/tmp/debs/{d.name}" for d in debs]], stdout=subprocess.DEVNULL)
            wait_for("Xvfb", lambda: pathlib.Path(f"/tmp/.X11-unix/X{display_number}").exists())
            with timed("client"):
                use_the_installed_client(root, display_number)

            with timed("purge"):
                root.run(["apt-get", "purge", "-y", "-qq", "orvane-pelmo", "orvane-pelmo-tools"],
                         stdout=subprocess.DEVNULL)
            # Downloads that the registry no longer offers leave the cache.
            root.run(["apt-get", "autoclean", "-qq"])
            after = files_of(work, skip)
            owned = owned_by_packages(work)
            left = sorted(p for p in after - before
                          if p not in owned and not p.startswith(f"/home/{USER}/") and not p.startswith(NOT_OURS)
                          and p not in {n.rstrip("/") for n in NOT_OURS})
            ours = sorted(p for p in after if "pelmo" in p.lower() and not p.startswith(f"/home/{USER}/")
                          and not p.startswith("/var/cache/apt/"))
            if left or ours:
                raise Failure("left behind by the purge:\n  " + "\n  ".join(sorted(set(left) | set(ours))))
            user_data = sorted(p for p in after - before if p.startswith(f"/home/{USER}/.local/share/orvane-pelmo/"))
            if not user_data:
                raise Failure("the user's data is gone with the purge")
    finally:
        xvfb.terminate()
        xvfb.wait()
        # Never delete through a mount that is still there: /dev or the download cache would go.
        still_mounted = [line.split()[1] for line in pathlib.Path("/proc/mounts").read_text().splitlines()
                         if line.split()[1].startswith(str(work) + "/")]
        if still_mounted:
            log(f"left {work} in place: still mounted {still_mounted}")
        elif os.environ.get("PELMO_INSTALL_KEEP") != "1":
            shutil.rmtree(work, ignore_errors=True)

    TIMES["total"] = time.monotonic() - started
    log("passed: " + ", ".join(f"{name} {seconds:.0f} s" for name, seconds in TIMES.items()))


if __name__ == "__main__":
    try:
        main()
    except (Failure, subprocess.CalledProcessError) as error:
        print(f"install-test: FAILED: {error}", file=sys.stderr)
        sys.exit(1)
