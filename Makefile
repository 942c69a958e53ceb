# The front door: `make demo`, `make try`, `make test`, `make lint`, `make bench`; `make sanitize`
# and `make wheels` for CI.
PYTHON ?= python3
VENV ?= .venv
BUILD ?= build/dev
CMAKE_ARGS ?=
# Put before the test run: `make sanitize` runs the tests under the sanitizers' runtime.
TEST_ENV ?=

BIN := $(VENV)/bin
comma := ,
# A word for the shell, quoted, for paths with spaces.
quote = '$(subst ','\'',$(1))'
PIP := $(BIN)/python -m pip --quiet
NATIVE_SOURCES = $(shell find src bench -name '*.cpp' -o -name '*.hpp' -o -name '*.h')

# Builds share one cargo directory, and keep their own so that the next one takes seconds. The
# paths are quoted: the clone's folder may have spaces in its name.
BUILD_OPTIONS = -C build-dir=$(call quote,$(CMAKE_BUILD)) \
    -C cmake.define.VORN_CARGO_DIR=$(call quote,$(CURDIR)/build/cargo)

.PHONY: install sandbox test sanitize wheels demo try bench lint format tools clean

# An install is done again only when what it is built from, or how, has changed. Its inputs are
# the source files, by name, and not their folders, which builds and editors write into; the
# stamp's name holds the build's settings and the inputs' names, so that a file removed is a
# change as well.
SOURCE_FILES = '*.cpp' '*.hpp' '*.h' '*.py' '*.pyi' '*.rs' '*.toml' '*.lock' '*.json' '*.js' \
    '*.sol' '*.cmake' py.typed
INSTALL_INPUTS := CMakeLists.txt pyproject.toml README.md $(wildcard contracts/.npmrc) $(shell \
    find src cmake contracts bench \( -name node_modules -o -name __pycache__ -o -name target \) \
    -prune -o -type f ! -name '.*' \( $(patsubst %,-name % -o,$(SOURCE_FILES)) -false \) -print)
checksum = $(firstword $(shell printf '%s\n' $(call quote,$(1)) | cksum))
INSTALLED := $(VENV)/installed-$(call checksum,$(BUILD) $(CMAKE_ARGS) $(INSTALL_INPUTS))
# CMake keeps the options that it was once given, so other settings take a folder of their own.
CMAKE_BUILD := $(BUILD)$(if $(strip $(CMAKE_ARGS)),-$(call checksum,$(CMAKE_ARGS)))

# Installs and the runs that import from the venv take turns at its lock: an install holds it
# alone, runs share it, so that no run sees a package half-written. Each is a prefix that execs the
# command after it. flock waits as make's own child, which make's signals end, and then becomes the
# command, which keeps the lock and which they reach; a flock that the shell waited for would
# outlive it. flock is Linux's; elsewhere nothing is locked.
FLOCK := $(shell command -v flock)
LOCK = $(call quote,$(VENV)/.lock)
# A make that is killed tells nobody; Linux tells what make started, which asks for SIGTERM on its
# parent's death, in the wait and in the command after it. setpriv comes with flock.
STOP_WITH_MAKE := $(if $(shell command -v setpriv),setpriv --pdeathsig TERM)
SHARED = mkdir -p $(call quote,$(VENV)) && \
    exec $(STOP_WITH_MAKE) $(if $(FLOCK),flock --no-fork --shared $(LOCK))
# Tried first on descriptor 9, to tell why the wait if there is one; the command keeps the lock
# taken there.
ALONE = mkdir -p $(call quote,$(VENV)) && $(if $(FLOCK),exec 9>>$(LOCK) && { flock --nonblock 9 || { \
    echo "Waiting for the others that use $(VENV)."; exec $(STOP_WITH_MAKE) flock --no-fork $(LOCK) $(1); \
    }; } &&) exec $(STOP_WITH_MAKE) $(1)

# Brings the files up to date, one make at a time: checked first without the lock, so that a run
# in progress delays only a step that is needed, and again under it, where another make may have
# just taken that step. Its recipe line starts with `+`, for `make --question` to ask the sub-make.
prepare = @$(MAKE) --no-print-directory --question -o tools $(1) 2>/dev/null || \
    { $(call ALONE,$(MAKE) --no-print-directory $(1)); }

# make passes SIGTERM on to its own child alone; in a group of their own, which that child stops
# whole, pip and the compilers under it stop with make.
IN_GROUP = $(BIN)/python -m sandbox.stopping

install:
	+$(call prepare,$(INSTALLED))

# The stamp has the time of the start: a source changed while pip runs is installed next time.
$(INSTALLED): $(VENV)/ready $(INSTALL_INPUTS)
	rm -f $(VENV)/installed-*
	@touch $@.started
	exec env PATH=$(call quote,$(abspath $(BIN))):"$$PATH" CMAKE_ARGS="$(CMAKE_ARGS)" \
	    $(IN_GROUP) $(PIP) install --no-build-isolation $(BUILD_OPTIONS) .
	@mv $@.started $@

test: install sandbox
	@$(SHARED) env $(TEST_ENV) $(BIN)/pytest $(PYTEST_ARGS)

# The interpreter is not instrumented, so the runtime must be loaded before it, and its own
# allocations at exit are not ours to report. A library that pycryptodome opens with RTLD_DEEPBIND
# would pass the preloaded runtime by.
SANITIZERS = LD_PRELOAD="$(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libubsan.so)" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_init_order=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYCRYPTODOME_DISABLE_DEEPBIND=1

sanitize:
	@[ "$$(uname)" = Linux ] || { echo "make sanitize preloads the sanitizers in Linux's way only."; exit 1; }
	$(MAKE) test VENV=build/sanitize/venv BUILD=build/sanitize/cmake CMAKE_ARGS=-DVORN_SANITIZE=ON \
	    TEST_ENV=$(call quote,$(SANITIZERS)) PYTEST_ARGS=$(call quote,$(PYTEST_ARGS))

# A wheel for each, installed into an empty environment that runs a simulation.
WHEEL_PYTHONS ?= 3.10 3.11 3.12

wheels: sandbox
	.ci/wheels $(WHEEL_PYTHONS)

# Each example runs against the sandbox's services, on generated history; see sandbox/demo.py.
DEMOS ?= uniswap_backtest aave_liquidation

DEMO_GOALS := $(DEMOS:%=demo-%)
.PHONY: $(DEMO_GOALS)

demo: $(DEMO_GOALS)

# One goal each, with no shell between make and the runner, which make's signals must reach.
$(DEMO_GOALS): demo-%: install sandbox
	@$(SHARED) $(BIN)/python -m sandbox demo $*

# A script of one's own against a market's stand-ins, on generated history; see docs/trying.md.
# SCRIPT is taken from where make was run, and runs there; BLOCKS defaults to the demo's.
TRY_USAGE := Write: make try SCRIPT=path/to/script.py MARKET=uniswap|aave [BLOCKS=N]

# Checked before anything is built, so that a mistake costs one line and no wait.
ifneq ($(filter try,$(MAKECMDGOALS)),)
    # As written: a `$` in a file's name refers to no variable.
    TRY_SCRIPT := $(value SCRIPT)
    TRY_MARKET := $(value MARKET)
    TRY_BLOCKS := $(value BLOCKS)
    # The shell's record of where make was run, which `make -C` leaves as it was.
    TRY_FROM := $(or $(PWD),$(CURDIR))
    TRY_FOUND := $(shell cd $(call quote,$(TRY_FROM)) 2>/dev/null && [ -f $(call quote,$(TRY_SCRIPT)) ] && echo yes)
    TRY_MARKET_OK := $(if $(filter-out 1,$(words $(TRY_MARKET)))$(filter-out uniswap aave,$(TRY_MARKET)),,$(TRY_MARKET))
    TRY_BLOCKS_OK := $(if $(TRY_BLOCKS),$(shell printf '%s\n' $(call quote,$(TRY_BLOCKS)) | grep -Ex '[1-9][0-9]*'))
    # A relative path names the folder, which a stale PWD may have got wrong.
    TRY_PROBLEM := $(strip \
        $(if $(TRY_SCRIPT),$(if $(TRY_FOUND),,There is no file $(TRY_SCRIPT)$(if \
            $(filter /%,$(firstword $(TRY_SCRIPT))),, in $(TRY_FROM)).),SCRIPT is missing.) \
        $(if $(TRY_MARKET),$(if $(TRY_MARKET_OK),,MARKET is uniswap or aave$(comma) not $(TRY_MARKET).),\
            MARKET is missing.) \
        $(if $(TRY_BLOCKS),$(if $(TRY_BLOCKS_OK),$(if $(TRY_MARKET_OK),$(shell \
            $(PYTHON) -m sandbox.memory $(TRY_MARKET_OK) $(TRY_BLOCKS_OK))),\
            BLOCKS is a number of blocks$(comma) not $(TRY_BLOCKS).)))
    ifneq ($(TRY_PROBLEM),)
        $(error $(TRY_PROBLEM) $(TRY_USAGE))
    endif
endif

# `--` ends the options: a script may be named `-h`.
try: install sandbox
	@$(SHARED) $(BIN)/python -m sandbox trial --cwd $(call quote,$(TRY_FROM)) -- \
	    $(TRY_MARKET) $(call quote,$(TRY_SCRIPT)) $(TRY_BLOCKS)

bench: install sandbox
	@$(SHARED) $(BIN)/cmake --build $(CMAKE_BUILD) --target bare_evm >/dev/null
	@$(SHARED) env PYTHONPATH=$(CMAKE_BUILD)/bench $(BIN)/python -m bench $(BENCH_ARGS)

# mypy needs the packages that vorn depends on, which the installation brings.
lint: install
	$(BIN)/ruff check --quiet .
	$(BIN)/ruff format --check --quiet .
	$(BIN)/mypy
	@$(BIN)/clang-format --dry-run -Werror $(NATIVE_SOURCES)
	cargo fmt --check --manifest-path src/evm/Cargo.toml

format: $(VENV)/ready
	$(BIN)/ruff check --quiet --fix .
	$(BIN)/ruff format --quiet .
	$(BIN)/clang-format -i $(NATIVE_SOURCES)
	cargo fmt --manifest-path src/evm/Cargo.toml

tools:
	@for tool in $(PYTHON) $(CXX) cargo npm; do \
	    command -v $$tool >/dev/null || { echo "vorn needs $$tool, and it is not on the PATH."; exit 1; }; \
	done

$(VENV)/ready: pyproject.toml | tools
	$(PYTHON) -m venv $(VENV)
	$(PIP) install 'pip>=25.1'
	$(PIP) install --group dev
	touch $@

# What the sandbox deploys and runs: its contracts, compiled, and the packages of its node.
SANDBOX := build/sandbox/.built

sandbox:
	+$(call prepare,$(SANDBOX))

# npm ci removes the folder first and writes this file last, so that a stopped one is done again.
%/node_modules/.package-lock.json: %/package-lock.json | tools
	cd $* && npm ci --ignore-scripts --silent

# The stamp is written last, into the folder that it vouches for.
$(SANDBOX): contracts/node_modules/.package-lock.json sandbox/node_modules/.package-lock.json \
            $(wildcard contracts/*.sol contracts/*.js sandbox/contracts/*.sol sandbox/*.js)
	rm -rf $(@D)
	node sandbox/build.js $(@D)
	touch $@

clean:
	rm -rf build dist $(VENV)
