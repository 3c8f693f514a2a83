// Everything Morvane keeps for the whole process, in one object: its
// namespace, the builtins captured when it loaded, the names it looks up
// and the texts and constants it hands over. Made when the module loads and
// never released: the module lives until the process ends, and nothing may
// be released after the interpreter has gone.
#pragma once
#include "pycore/namespace.hpp"
#include "rules/amount.hpp"

namespace morvane::strategy {

using rules::Amount;
using rules::Cents;

class StockGenerator;

// Interned names: the module's globals, the host's functions and the
// attributes the strategy looks up.
struct Names {
    // The builtins captured at load.
    PyObject* const print = pycore::intern("print");
    PyObject* const round = pycore::intern("round");
    PyObject* const range = pycore::intern("range");
    PyObject* const max = pycore::intern("max");

    // Globals of the module, looked up at each use.
    PyObject* const Spinwright = pycore::intern("Spinwright");
    PyObject* const Trendwick = pycore::intern("Trendwick");  // also the chart class in it
    PyObject* const time = pycore::intern("time");            // also time.time
    PyObject* const random = pycore::intern("random");
    PyObject* const datetime = pycore::intern("datetime");
    PyObject* const last_click_1 = pycore::intern("last_click_1");
    PyObject* const last_click_2 = pycore::intern("last_click_2");
    PyObject* const initialize_last_clicks = pycore::intern("initialize_last_clicks");
    PyObject* const Morvane_Simulator = pycore::intern("Morvane_Simulator");

    // Spinwright's functions (strategy/host/host.hpp).
    PyObject* const max_bets = pycore::intern("max_bets");
    PyObject* const is_light = pycore::intern("is_light");
    PyObject* const mute = pycore::intern("mute");
    PyObject* const speak_message = pycore::intern("speak_message");
    PyObject* const can_I_bet = pycore::intern("can_I_bet");
    PyObject* const bet_time_closed = pycore::intern("bet_time_closed");
    PyObject* const result_check = pycore::intern("result_check");
    PyObject* const find_best_combination = pycore::intern("find_best_combination");
    PyObject* const click_at_base_unit = pycore::intern("click_at_base_unit");
    PyObject* const click_on_twelve = pycore::intern("click_on_twelve");
    PyObject* const click_on_column = pycore::intern("click_on_column");
    PyObject* const get_dozen = pycore::intern("get_dozen");
    PyObject* const get_column = pycore::intern("get_column");
    PyObject* const get_base_units = pycore::intern("get_base_units");
    PyObject* const modified_fibonacci_1 = pycore::intern("modified_fibonacci_1");
    PyObject* const modified_fibonacci_2 = pycore::intern("modified_fibonacci_2");
    PyObject* const format_time = pycore::intern("format_time");
    PyObject* const save_balance = pycore::intern("save_balance");
    PyObject* const save_data = pycore::intern("save_data");
    PyObject* const send_email = pycore::intern("send_email");
    PyObject* const from_addr = pycore::intern("from_addr");

    // The live chart's methods.
    PyObject* const update_graph = pycore::intern("update_graph");
    PyObject* const keep_alive = pycore::intern("keep_alive");
    PyObject* const run = pycore::intern("run");

    // Standard facilities and host values: time.sleep, random.randint,
    // datetime.now().strftime, breakdown.items(), list.index.
    PyObject* const sleep = pycore::intern("sleep");
    PyObject* const randint = pycore::intern("randint");
    PyObject* const now = pycore::intern("now");
    PyObject* const strftime = pycore::intern("strftime");
    PyObject* const items = pycore::intern("items");
    PyObject* const index = pycore::intern("index");

    // What tells the stock generator (strategy/evaluation/spin.cpp).
    PyObject* const qualname = pycore::intern("__qualname__");
    PyObject* const module_name = pycore::intern("__module__");
    PyObject* const randrange = pycore::intern("randrange");
    PyObject* const randbelow = pycore::intern("_randbelow");
    PyObject* const getrandbits = pycore::intern("getrandbits");
    PyObject* const getstate = pycore::intern("getstate");
};

// Texts and values the strategy hands over or compares with.
struct Texts {
    // The strategy's name: the chart's label, field 2 of the record, the
    // last value of the e-mail report.
    PyObject* const strategy_name = pycore::intern("Morvane");
    PyObject* const chart_title = pycore::intern("Live Stats");
    PyObject* const chart_icon = pycore::intern("assets/Spinwright_logo.ico");
    PyObject* const instant_roulette = pycore::intern("Instant Roulette");
    PyObject* const yes = pycore::intern("yes");
    PyObject* const probability_notice = pycore::intern("Please wait while calculating the probability ...");
    PyObject* const optimal_notice = pycore::intern("Please wait while calculating the optimal base unit ...");
    // The keyword names of send_email: ("from_addr",).
    pycore::Ref report_keywords;
    // The pockets the simulator backs, for the membership test of a spin
    // that is not a plain int: 1 .. 12 and 1, 4, .. 34, as tuples.
    pycore::Ref first_dozen;
    pycore::Ref first_column;

    explicit Texts(const Names& names);
};

// print, round, range and max as they were when the module was loaded.
struct Builtins {
    pycore::Ref print;
    pycore::Ref round;
    pycore::Ref range;
    pycore::Ref max;
};

struct ModuleState {
    Names names;
    Texts texts{names};
    // The module's globals: its dictionary, then the builtins.
    pycore::Namespace globals;
    Builtins builtins;
    // The stock generator's cache (strategy/evaluation/spin.cpp); none on an
    // interpreter whose generator layout is not known.
    StockGenerator* const stock_generator;

    ModuleState();
    // Rounding to cents with the captured round.
    Cents cents() const noexcept { return Cents(builtins.round.get()); }
};

const ModuleState& module_state() noexcept;

// The first step of loading (also of the test probe, whose namespace stands
// in for Morvane's): makes the state once per process, then attaches the
// namespace of `module` and captures print, round, range and max, in that
// order. A load that failed part-way and is tried again replaces both.
void load_module_state(PyObject* module);

}  // namespace morvane::strategy
