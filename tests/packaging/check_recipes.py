#!/usr/bin/env python3
"""The Spack package and the newest EasyBuild easyconfig of packaging/, read
as Python without either tool (neither installs on Debian 12), held to the
project: the newest released version of CHANGELOG.md, which is the one of
CMakeLists.txt, with one checksum in both (that of `release.sh --archive`
when the release's tag is here), the address of CITATION.cff, the
dependencies and minimum versions of the build, build options the build
has, and the files and known answer that `cmake --install` gives.

    check_recipes.py SOURCE_DIR BUILD_DIR
"""
import ast
import os
import re
import subprocess
import sys
import tempfile

SOURCE, BUILD = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def text(path):
    with open(os.path.join(SOURCE, path)) as f:
        return f.read()


def calls(tree, name):
    """Every call of a plain function or a self./spack-style method NAME."""
    for node in ast.walk(tree):
        if isinstance(node, ast.Call):
            func = node.func
            called = func.id if isinstance(func, ast.Name) else getattr(func, "attr", None)
            if called == name:
                yield node


def version_key(v):
    return tuple(int(p) for p in v.split("."))


# The project's own facts.
cmake = text("CMakeLists.txt")
version = re.search(r"^project\(primesearch VERSION (\S+) ", cmake, re.M).group(1)
released = re.findall(r"^## \[(\d+\.\d+\.\d+)\] - ", text("CHANGELOG.md"), re.M)
check(released and released[0] == version,
      f"CHANGELOG.md's newest release {released[:1]} is not CMakeLists.txt's {version}")
repository = re.search(r'^repository-code: "(.*)"$', text("CITATION.cff"), re.M).group(1)
url = f"{repository}/releases/download/v{version}/primesearch-{version}.tar.gz"
cmake_minimum = re.search(r"cmake_minimum_required\(VERSION (\S+)\)", cmake).group(1)
deps = text("cmake/Dependencies.cmake")
boost_minimum, boost_parts = re.search(r"find_package\(Boost (\S+) REQUIRED COMPONENTS (.*)\)", deps).groups()
check("pkg_check_modules(GMP REQUIRED IMPORTED_TARGET gmp)" in deps, "the build no longer takes gmp by pkg-config")
options = set(re.findall(r"^\s*(?:option|set)\((PRIMESEARCH_\w+)", cmake, re.M))
mpis = re.search(r"PRIMESEARCH_MPI PROPERTY STRINGS (.*)\)", cmake).group(1).split()
# What the build reads besides its own options: FindMPI's two programs.
known = options | {"MPI_CXX_COMPILER", "MPIEXEC_EXECUTABLE"}

# Spack.
spack_path = "packaging/spack/packages/primesearch/package.py"
spack = ast.parse(text(spack_path))
versions = [(c.args[0].value, {k.arg: k.value.value for k in c.keywords if isinstance(k.value, ast.Constant)})
            for c in calls(spack, "version")]
check(versions[0] == ("main", {"branch": "main"}), f"{spack_path}: main is not its first version")
numbered = [v for v in versions if v[0] != "main"]
check(numbered and numbered[0][0] == version, f"{spack_path}: newest version {numbered[:1]} is not {version}")
check([v for v, _ in numbered] == sorted((v for v, _ in numbered), key=version_key, reverse=True),
      f"{spack_path}: versions not newest first")
spack_sha256 = numbered[0][1].get("sha256") if numbered else None
assigned = {t.id: n.value.value for n in ast.walk(spack) if isinstance(n, ast.Assign)
            for t in n.targets if isinstance(t, ast.Name) and isinstance(n.value, ast.Constant)}
check(assigned.get("homepage") == repository, f"{spack_path}: homepage is not {repository}")
check(assigned.get("url") == url, f"{spack_path}: url is not {url}")
check(assigned.get("git") == repository + ".git", f"{spack_path}: git is not {repository}.git")
depends = {c.args[0].value.split("@")[0].split()[0]: c.args[0].value for c in calls(spack, "depends_on")}
wanted = {"cmake": f"cmake@{cmake_minimum}:", "boost": f"boost@{boost_minimum}: " +
          " ".join("+" + p for p in boost_parts.split()), "gmp": "gmp", "mpi": "mpi", "pkgconfig": "pkgconfig"}
for name, constraint in wanted.items():
    check(depends.get(name) == constraint,
          f"{spack_path}: depends on {depends.get(name)!r}, not {constraint!r}")
defined = {c.args[0].value: c.args[1] for c in calls(spack, "define")}
check(set(defined) <= known, f"{spack_path}: defines {sorted(set(defined) - known)}, which the build has not")
check(isinstance(defined.get("PRIMESEARCH_TESTS"), ast.Constant) and defined["PRIMESEARCH_TESTS"].value is False,
      f"{spack_path}: PRIMESEARCH_TESTS is not off")
chosen = [n.value for n in ast.walk(defined.get("PRIMESEARCH_MPI", ast.Constant(None)))
          if isinstance(n, ast.Constant) and isinstance(n.value, str)]
check(chosen and set(chosen) <= set(mpis), f"{spack_path}: PRIMESEARCH_MPI takes {chosen}, not of {mpis}")

# EasyBuild: the newest easyconfig.
easybuild = sorted((f for f in os.listdir(os.path.join(SOURCE, "packaging/easybuild")) if f.endswith(".eb")),
                   key=lambda f: version_key(f.split("-")[1]))[-1]
eb_path = "packaging/easybuild/" + easybuild
eb = {}
for node in ast.parse(text(eb_path)).body:
    if isinstance(node, ast.Assign):
        try:
            eb[node.targets[0].id] = ast.literal_eval(node.value)
        except ValueError:
            eb[node.targets[0].id] = None  # the easyconfig's own constants, such as SOURCE_TAR_GZ
check(eb.get("version") == version and easybuild.startswith(f"primesearch-{version}-"),
      f"{eb_path}: not version {version}")
check(eb.get("homepage") == repository, f"{eb_path}: homepage is not {repository}")
check(eb.get("source_urls") == [f"{repository}/releases/download/v%(version)s/"], f"{eb_path}: source_urls")
check(eb.get("checksums") == [spack_sha256] and re.fullmatch(r"[0-9a-f]{64}", spack_sha256 or ""),
      f"{eb_path}: checksums {eb.get('checksums')} are not the Spack package's {spack_sha256}")
eb_deps = dict(eb.get("dependencies", [])) | dict(eb.get("builddependencies", []))
for name, minimum in (("CMake", cmake_minimum), ("Boost", boost_minimum), ("GMP", None)):
    check(name in eb_deps and (minimum is None or version_key(eb_deps[name])[:2] >= version_key(minimum)[:2]),
          f"{eb_path}: {name} {eb_deps.get(name)} is missing or below {minimum}")
configured = dict(re.findall(r"-D(\w+)=(\S+)", eb.get("configopts", "")))
check(set(configured) <= known, f"{eb_path}: configopts set {sorted(set(configured) - known)}, which the build has not")
check(configured.get("PRIMESEARCH_TESTS") == "OFF" and configured.get("PRIMESEARCH_MPI") in mpis,
      f"{eb_path}: configopts {configured}")

# The checksum is the archive's, where the release's tag is here to make it.
tag = f"v{version}"
if subprocess.run(["git", "-C", SOURCE, "rev-parse", "-q", "--verify", f"refs/tags/{tag}"],
                  capture_output=True).returncode == 0:
    with tempfile.TemporaryDirectory() as scratch:
        made = subprocess.run([os.path.join(SOURCE, "scripts/release.sh"), "--archive", tag, scratch],
                              cwd=SOURCE, capture_output=True, text=True, check=True).stdout.split()[0]
    check(made == spack_sha256, f"the archive of {tag} has sha256 {made}, the recipes {spack_sha256}")
else:
    print(f"note: no tag {tag} here, so the recipes' checksum is not compared with its archive")

# What the easyconfig's sanity check expects of an install.
with tempfile.TemporaryDirectory() as prefix:
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], capture_output=True, check=True)
    for f in eb.get("sanity_check_paths", {}).get("files", []):
        check(os.path.isfile(os.path.join(prefix, f)), f"{eb_path}: the install has no {f}")
    for command in eb.get("sanity_check_commands", []):
        env = dict(os.environ, PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"])
        ran = subprocess.run(["sh", "-c", command], env=env, capture_output=True, text=True)
        check(ran.returncode == 0, f"{eb_path}: sanity check {command!r} fails on the install: {ran.stdout}{ran.stderr}")
known_answers = [line.split() for line in text("tests/known-answers.txt").splitlines()]
count = next(a[2] for a in known_answers if a[:2] == ["7", "512"])
check(any(f"'^processed {count} numbers in '" in c for c in eb.get("sanity_check_commands", [])),
      f"{eb_path}: the sanity check is not the known answer of seed 7 at 512 bits ({count} candidates)")

for f in failures:
    print("FAILED:", f)
if not failures:
    print(f"ok: the Spack package and {easybuild} hold version {version}, its checksum, the build's "
          "dependencies and options")
sys.exit(1 if failures else 0)
