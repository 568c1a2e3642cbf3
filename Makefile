# Thin wrapper over scripts/setup.sh and the CMake workflow presets.
#   make setup  install and build what the kit needs (apt packages, relay accounts, cross-built
#               libraries, the Wine root); quick when all is in place
#   make test   configure, build and test linux, linux-asan, linux-tsan, windows
#   make build  configure and build the same presets
#   make demo   build linux, run scripts/demo.sh
#   make demo-windows  the same session with the real Windows program under Wine
#   make bench  the kit's tunnel against ssh -R, per cipher, then the cut and the idle cost in
#               access (BENCH_ARGS=--quick for a short run; --access-only for the latter alone;
#               --guard-cost: the kit against itself with its adb guard off)
#   make bench-links  the kit's tunnel against ssh -N -R over three home lines (a WAN link
#               between network namespaces; BENCH_LINKS_ARGS="--runs 1" for a short run)
#   make relay-package  the maker's relay as a Debian package, dist/relay/tarvel-relay_VERSION_ARCH.deb
#   make relay-load  N simulated kits against the relay from a folder (RELAY_LOAD_ARGS=--kits N,
#               or --ramp STEP; --hosts 3: three relay hosts behind haproxy; RELAY_LOAD_CPUS=0,1
#               runs it all on those CPUs)
#   make fuzz SECONDS=N  fuzz each parser for N s (FUZZ_JOBS=J at a time) with clang's libFuzzer
#   make release CONFIG=FILE  check FILE, then build dist/ (see RELEASING.md); MAKER=NAME names
#               the maker in the program's version resource; SIGN_PKCS12=... signs it
# Only setup, fuzz and release change the machine; the others check the set-up's stamps and stop
# with "run make setup" when it is missing or stale. On a fresh machine: make setup test.
SHELL := /bin/bash
export TARV_DEPS ?= $(HOME)/.cache/tarvel-kit

PRESETS := linux linux-asan linux-tsan windows

.PHONY: all setup check-setup build test demo demo-windows release relay-package relay-load fuzz bench bench-links clean
.PHONY: $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

all: build

setup:
	scripts/setup.sh

check-setup:
	@scripts/setup.sh --check

# -k: every preset runs even when one fails; make fails when any did.
test: check-setup
	@$(MAKE) --no-print-directory -k $(addprefix test-,$(PRESETS))

build: check-setup
	@$(MAKE) --no-print-directory -k $(addprefix build-,$(PRESETS))

# Each run in its own network namespace: two clones can test at once (scripts/own-network).
$(addprefix test-,$(PRESETS)): test-%: check-setup
	scripts/own-network cmake --workflow --preset $*

$(addprefix build-,$(PRESETS)): build-%: check-setup
	cmake --preset $* && cmake --build --preset $*

demo: build-linux
	scripts/demo.sh

# The driver of the windows_session_* tests, telling as it goes; the screenshots of each state
# stay in build/demo-windows. The side builds are the tests' own (one run at a time).
demo-windows: check-setup
	cmake --preset windows && cmake --build --preset windows --target tarv_fake_adb tarv_win_probe tarv_trust_root
	/usr/bin/python3 tests/windows-session/session_story.py --story engineer-close --demo \
	  --source . --side-builds build/windows/windows-session \
	  --fake-adb build/windows/adb/testing/tarv_fake_adb.exe \
	  --probe build/windows/tests/win-probe/tarv_win_probe.exe \
	  --trust-root build/windows/platform/testing/tarv_trust_root.exe \
	  --wine-run scripts/wine-run --artifacts build/demo-windows

# No default configuration: a release never embeds the development one. MAKER and the signing
# settings (SIGN_PKCS12, SIGN_PASSWORD_FILE or SIGN_PASSWORD, SIGN_TIMESTAMP_URL) reach
# scripts/release through the environment, as make exports command-line variables.
release:
	@if [ -z "$(CONFIG)" ]; then \
	  echo "usage: make release CONFIG=path/to/config.json [MAKER=NAME] (see RELEASING.md)" >&2; \
	  exit 2; \
	fi
	@$(MAKE) --no-print-directory setup
	scripts/release --config "$(CONFIG)"

# The relay alone, in Release; its version is the kit's.
RELAY_VERSION = $(shell grep -m1 -o 'TarvelRemoteSupport VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)
relay-package: check-setup
	cmake --preset linux -B build/relay-package -DCMAKE_BUILD_TYPE=Release
	cmake --build build/relay-package --target tarvel-relay
	server/packaging/build-deb.sh build/relay-package/server/tarvel-relay $(RELAY_VERSION) dist/relay

# Simulated kits (RELAY_LOAD_ARGS="--kits N", or "--ramp STEP --max N"; see bench/relay_load.cpp)
# against the relay from a folder, in network and PID namespaces of its own (its process counts
# are the relay's alone); with "--hosts 3" against three relay hosts behind haproxy with one
# PostgreSQL registry, made by tests/relay-hosts/with-relay-hosts. RELAY_LOAD_CPUS=0,1 keeps the
# whole run on two CPUs. Run by a person.
RELAY_LOAD_ARGS ?=
relay-load: check-setup
	cmake --preset linux -B build/bench -DCMAKE_BUILD_TYPE=Release
	cmake --build build/bench --target tarv_relay_load
ifneq (,$(findstring --hosts,$(RELAY_LOAD_ARGS)))
	tests/relay-hosts/with-relay-hosts $(if $(RELAY_LOAD_CPUS),taskset -c $(RELAY_LOAD_CPUS)) build/bench/bench/tarv_relay_load $(RELAY_LOAD_ARGS)
else
	unshare -n -p -f --mount-proc sh -c 'ip link set lo up && $(if $(RELAY_LOAD_CPUS),taskset -c $(RELAY_LOAD_CPUS)) build/bench/bench/tarv_relay_load $(RELAY_LOAD_ARGS)'
endif

# The test presets only replay each target's committed corpus (fuzz/corpus); this looks further.
SECONDS ?= 60
FUZZ_JOBS ?= 1
fuzz:
	TARV_FUZZ_TOOLS=1 scripts/setup.sh
	cmake --workflow --preset linux-fuzz
	fuzz/run.sh build/linux-fuzz $(SECONDS) $(FUZZ_JOBS)

# Release build; run by a person, never by the tests. Its own network namespace keeps the
# benchmark's loopback traffic apart from everything else on the machine.
BENCH_ARGS ?=
bench: check-setup
	cmake --preset linux -B build/bench -DCMAKE_BUILD_TYPE=Release
	cmake --build build/bench --target tarv_bench
	unshare -n sh -c 'ip link set lo up && exec build/bench/bench/tarv_bench --json build/bench/bench.json $(BENCH_ARGS)'

# The same clients over home lines: with-wan-link makes the link (two network namespaces, a vde
# hub and a wirefilter), runs the benchmark on the owner's side and takes the link down after.
BENCH_LINKS_ARGS ?=
bench-links: check-setup
	cmake --preset linux -B build/bench -DCMAKE_BUILD_TYPE=Release
	cmake --build build/bench --target tarv_bench
	tests/wan/with-wan-link -- build/bench/bench/tarv_bench --links --json build/bench/bench-links.json $(BENCH_LINKS_ARGS)

clean:
	rm -rf build
