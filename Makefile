# Thin wrapper over scripts/setup.sh, the CMake presets and ctest.
#   make test   set up, then configure, build and test linux, linux-asan, windows
#   make build  set up, then configure and build all three
#   make demo   set up, build linux, run scripts/demo.sh
SHELL := /bin/bash
export TARV_DEPS ?= $(HOME)/.cache/tarvel-kit

PRESETS := linux linux-asan windows

.PHONY: all setup build test demo clean $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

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

clean:
	rm -rf build
