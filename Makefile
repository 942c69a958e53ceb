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

# Builds share one cargo directory, and keep their own so that the next one takes seconds.
BUILD_OPTIONS = -C build-dir=$(BUILD) -C cmake.define.VORN_CARGO_DIR=$(CURDIR)/build/cargo

.PHONY: install test sanitize wheels demo try bench lint format tools clean

# An install is done again only when what it is built from, or how, has changed: the stamp's
# name holds the build's settings, and folders are among its inputs for the files that leave them
# (but for `bench`, which is a goal's name too).
INSTALL_INPUTS = CMakeLists.txt pyproject.toml README.md $(filter-out bench,$(shell find src cmake \
    contracts bench \( -name node_modules -o -name __pycache__ -o -name target \) -prune -o -print))
INSTALLED = $(VENV)/installed-$(firstword $(shell printf '%s\n' $(call quote,$(BUILD) $(CMAKE_ARGS)) | cksum))

# Installs and the runs that import from the venv take turns at its lock, on descriptor 9: an
# install holds it alone, runs share it, so that no run sees a package half-written. What follows
# is exec'd, to keep the lock and to be make's own child, which make's signals reach. flock is
# Linux's; elsewhere nothing is locked.
FLOCK := $(shell command -v flock)
lock_venv = mkdir -p $(call quote,$(VENV)) $(if $(FLOCK),&& exec 9>>$(call quote,$(VENV)/.lock) && $(1)) &&
SHARED = $(call lock_venv,flock --shared 9)
ALONE = $(call lock_venv,{ flock --nonblock 9 || { echo "Waiting for the others that use $(VENV)."; flock 9; }; })

# Checked before the lock is taken, so that a run in progress delays only an install it needs.
install:
	@$(MAKE) --no-print-directory --question -o tools $(INSTALLED) 2>/dev/null || \
	    { $(ALONE) exec $(MAKE) --no-print-directory $(INSTALLED); }

# The stamp has the time of the start: a source changed while pip runs is installed next time.
$(INSTALLED): $(VENV)/ready $(INSTALL_INPUTS)
	rm -f $(VENV)/installed-*
	@touch $@.started
	PATH="$(abspath $(BIN)):$$PATH" CMAKE_ARGS="$(CMAKE_ARGS)" \
	    $(PIP) install --no-build-isolation $(BUILD_OPTIONS) .
	@mv $@.started $@

test: install build/sandbox
	@$(SHARED) $(TEST_ENV) exec $(BIN)/pytest $(PYTEST_ARGS)

# The interpreter is not instrumented, so the runtime must be loaded before it, and its own
# allocations at exit are not ours to report. A library that pycryptodome opens with RTLD_DEEPBIND
# would pass the preloaded runtime by.
SANITIZERS = LD_PRELOAD="$(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libubsan.so)" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_init_order=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYCRYPTODOME_DISABLE_DEEPBIND=1

sanitize:
	@[ "$$(uname)" = Linux ] || { echo "make sanitize preloads the sanitizers in Linux's way only."; exit 1; }
	$(MAKE) test VENV=build/sanitize/venv BUILD=build/sanitize/cmake CMAKE_ARGS=-DVORN_SANITIZE=ON \
	    TEST_ENV='$(SANITIZERS)' PYTEST_ARGS='$(PYTEST_ARGS)'

# A wheel for each, installed into an empty environment that runs a simulation.
WHEEL_PYTHONS ?= 3.10 3.11 3.12

wheels: build/sandbox
	.ci/wheels $(WHEEL_PYTHONS)

# Each example runs against the sandbox's services, on generated history; see sandbox/demo.py.
DEMOS ?= uniswap_backtest aave_liquidation

DEMO_GOALS := $(DEMOS:%=demo-%)
.PHONY: $(DEMO_GOALS)

demo: $(DEMO_GOALS)

# One goal each, with no shell between make and the runner, which make's signals must reach.
$(DEMO_GOALS): demo-%: install build/sandbox
	@$(SHARED) exec $(BIN)/python -m sandbox.demo $*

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
    # A relative path names the folder, which a stale PWD may have got wrong.
    TRY_PROBLEM := $(strip \
        $(if $(TRY_SCRIPT),$(if $(TRY_FOUND),,There is no file $(TRY_SCRIPT)$(if \
            $(filter /%,$(firstword $(TRY_SCRIPT))),, in $(TRY_FROM)).),SCRIPT is missing.) \
        $(if $(TRY_MARKET),$(if $(filter-out 1,$(words $(TRY_MARKET)))$(filter-out uniswap aave,$(TRY_MARKET)),\
            MARKET is uniswap or aave$(comma) not $(TRY_MARKET).),MARKET is missing.) \
        $(if $(TRY_BLOCKS),$(if $(shell printf '%s\n' $(call quote,$(TRY_BLOCKS)) | grep -Ex '[1-9][0-9]*'),,\
            BLOCKS is a number of blocks$(comma) not $(TRY_BLOCKS).)))
    ifneq ($(TRY_PROBLEM),)
        $(error $(TRY_PROBLEM) $(TRY_USAGE))
    endif
endif

# `--` ends the options: a script may be named `-h`.
try: install build/sandbox
	@$(SHARED) exec $(BIN)/python -m sandbox.trial --cwd $(call quote,$(TRY_FROM)) -- \
	    $(TRY_MARKET) $(call quote,$(TRY_SCRIPT)) $(TRY_BLOCKS)

bench: install build/sandbox
	@$(SHARED) exec $(BIN)/cmake --build $(BUILD) --target bare_evm >/dev/null
	@$(SHARED) PYTHONPATH=$(BUILD)/bench exec $(BIN)/python -m bench $(BENCH_ARGS)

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

%/node_modules/.package-lock.json: %/package-lock.json | tools
	cd $* && npm ci --ignore-scripts --silent

build/sandbox: contracts/node_modules/.package-lock.json sandbox/node_modules/.package-lock.json \
               $(wildcard contracts/*.sol contracts/*.js sandbox/contracts/*.sol sandbox/*.js)
	node sandbox/build.js $@
	touch $@

clean:
	rm -rf build dist $(VENV)
