# Thin wrapper over scripts/setup.sh, the CMake presets and ctest.
#   make test   set up, then configure, build and test linux, linux-asan, windows
#   make build  set up, then configure and build all three
#   make demo   set up, build linux, run scripts/demo.sh
#   make demo-windows  set up, then the same session with the real Windows program under Wine
SHELL := /bin/bash
export TARV_DEPS ?= $(HOME)/.cache/tarvel-kit

PRESETS := linux linux-asan windows

.PHONY: all setup build test demo demo-windows clean
.PHONY: $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

all: build

setup:
	scripts/setup.sh

build: setup
	@for p in $(PRESETS); do \
	  echo "== build $$p"; \
	  { cmake --preset $$p && cmake --build --preset $$p; } || exit 1; \
	done

# Runs every preset even when one fails; fails when any did.
test: setup
	@failed=""; for p in $(PRESETS); do \
	  echo "== $$p"; \
	  { cmake --preset $$p && cmake --build --preset $$p && ctest --preset $$p; } || failed="$$failed $$p"; \
	done; \
	if [ -n "$$failed" ]; then echo "== failed:$$failed"; exit 1; fi

$(addprefix build-,$(PRESETS)): build-%: setup
	cmake --preset $* && cmake --build --preset $*

$(addprefix test-,$(PRESETS)): test-%: build-%
	ctest --preset $*

demo: setup
	cmake --preset linux && cmake --build --preset linux
	scripts/demo.sh

# The driver of the windows_session_* tests, telling as it goes; the screenshots of each state
# stay in build/demo-windows. The side builds are the tests' own (one run at a time).
demo-windows: setup
	cmake --preset windows && cmake --build --preset windows --target tarv_fake_adb tarv_win_probe
	/usr/bin/python3 tests/windows-session/session_story.py --story engineer-close --demo \
	  --source . --side-builds build/windows/windows-session \
	  --fake-adb build/windows/tools/fake-adb/tarv_fake_adb.exe \
	  --probe build/windows/tests/win-probe/tarv_win_probe.exe \
	  --wine-run scripts/wine-run --artifacts build/demo-windows

clean:
	rm -rf build
