// Morvane_Strategy: one live session at a table. Set-up, a wait while the
// host's is_light test holds, the optional live chart, then round after
// round (a betting phase each time can_I_bet is true at the top of an
// iteration, a result phase once betting closed and reopened) until the
// balance leaves [floor, target) or the check before a round fails, and the
// closing: chart point, outcome, records, report, the chart's run.
//
// Any error ends the session where it happens and reaches the host as the
// very exception raised; no closing step runs after it.
#include "pycore/args.hpp"
#include "pycore/call.hpp"
#include "pycore/signals.hpp"
#include "pycore/values.hpp"
#include "rules/settlement.hpp"
#include "strategy/host/host.hpp"
#include "strategy/module/functions.hpp"
#include "strategy/module/state.hpp"
#include "strategy/selection/selection.hpp"
#include "strategy/session/chips.hpp"
#include "strategy/session/multipliers.hpp"
#include "strategy/session/outcome.hpp"
#include "strategy/session/standard.hpp"

#include <initializer_list>

namespace morvane::strategy {

using rules::Progression;
using rules::Stakes;

namespace {

using pycore::Ref;
using pycore::integer;

// Where max_bets(casino, table) holds the table's maximum stake on one
// dozen, which bounds the column stake too.
constexpr long kMaxDozenIndex = 5;

Ref new_list(std::initializer_list<PyObject*> items) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (PyObject* item : items) PyList_SET_ITEM(list.get(), i++, Ref::borrow(item).release());
    return list;
}

void append(PyObject* list, PyObject* item) { pycore::check(PyList_Append(list, item)); }

bool contains(PyObject* container, PyObject* value) { return pycore::check(PySequence_Contains(container, value)) != 0; }

struct Arguments {
    PyObject* casino;
    PyObject* table;
    PyObject* currency;
    PyObject* base_unit;
    PyObject* initial_balance;
    PyObject* goal;
    PyObject* max_loss;
    PyObject* center;  // accepted, never used
    PyObject* to_addr;
    PyObject* version;
    PyObject* liveStats;
};

class Session {
public:
    explicit Session(const Arguments& a)
        : m_(module_state()),
          cents_(m_.cents()),
          a_(a),
          click_at_best_dozen_(selection::dozens, a.casino, a.table),
          click_at_best_column_(selection::columns, a.casino, a.table) {}

    void play() {
        set_up();
        wait();
        // Only the truth value of liveStats matters; it is asked once.
        live_ = pycore::truth(a_.liveStats);
        if (live_) open_chart();
        pycore::Pulse<> pulse;
        while (books_.in_play()) {
            pulse();  // the host's functions may be native code
            if (pycore::truth(host::can_I_bet(a_.casino, a_.table).get())) {
                if (!betting_phase()) break;
            }
            result_phase();
        }
        close();
    }

private:
    void set_up() {
        Ref reset = m_.globals.get(m_.names.initialize_last_clicks);
        pycore::call(reset.get());
        // The two selections were bound to this session's casino and table
        // when it was made.
        start_time_ = standard::wall_clock();
        books_ = Books::open(cents_, a_.initial_balance, a_.goal, a_.max_loss);
        spins_ = new_list({});
        balances_ = new_list({});
        Ref max_bets = host::max_bets(a_.casino, a_.table);
        Ref index = integer(kMaxDozenIndex);
        Ref max_dozen = Ref::steal(PyObject_GetItem(max_bets.get(), index.get()));
        max_dozen_ = Amount::of(max_dozen.get());
    }

    // Mute the table and speak the message once each, only if is_light
    // holds at the first test; then wait for it to clear.
    void wait() {
        bool mute_called = false;
        bool message_told = false;
        pycore::Pulse<> pulse;
        while (pycore::truth(host::is_light(a_.casino, a_.table).get())) {
            pulse();
            if (!mute_called) {
                host::mute(a_.casino, a_.table);
                mute_called = true;
            }
            if (!message_told) {
                host::speak_message();
                standard::pause(7L);
                host::speak_message();
                message_told = true;
            }
        }
    }

    void open_chart() {
        Ref initial_balance = books_.initial_balance.object();
        const Texts& texts = m_.texts;
        chart_ = host::new_chart(texts.chart_title, texts.strategy_name, texts.chart_icon, initial_balance.get());
        // Fresh one-point series, not the session's own lists.
        Ref zero = integer(0);
        Ref xs = new_list({zero.get()});
        Ref ys = new_list({initial_balance.get()});
        host::update_graph(chart_.get(), texts.strategy_name, xs.get(), ys.get(), zero.get());
        host::keep_alive(chart_.get());
    }

    // Places one round's chips; false when the check before the round fails
    // and the session is to close.
    bool betting_phase() {
        add_point();

        build_results();
        best_dozen_ = click_at_best_dozen_(results_.get(), Py_True);
        best_column_ = click_at_best_column_(results_.get(), Py_True);

        stakes_ = stakes(cents_, Amount::of(a_.base_unit), progression_.step, HostMultipliers{});
        bet_amount_ = stakes_.total.copy();
        if (breaks_floor(books_, stakes_.total) || over_table_limit(stakes_, max_dozen_)) return false;

        Ref amount_1 = cents_(stakes_.dozen).object();
        Ref unit_counts_dict_1 = host::find_best_combination(a_.casino, a_.table, a_.currency, amount_1.get(), a_.version);
        Ref amount_2 = cents_(stakes_.column).object();
        Ref unit_counts_dict_2 = host::find_best_combination(a_.casino, a_.table, a_.currency, amount_2.get(), a_.version);
        standard::pause(0.01);

        place(unit_counts_dict_1.get(), click_at_best_dozen_);
        deduct(cents_, books_.balance, stakes_.dozen);
        place(unit_counts_dict_2.get(), click_at_best_column_);
        deduct(cents_, books_.balance, stakes_.column);

        if (live_) {
            Ref stake = cents_(stakes_.total).object();
            host::update_graph(chart_.get(), m_.texts.strategy_name, spins_.get(), balances_.get(), stake.get());
            host::keep_alive(chart_.get());
        }
        return true;
    }

    // The three latest numbers, newest first: read from the table in the
    // first betting phase (drawn at "Instant Roulette"), afterwards the last
    // number read pushed in front.
    void build_results() {
        if (!started_) {
            standard::pause(0.5);
            Ref r1, r2, r3;
            if (is_instant_roulette()) {
                // No history is read at that table: the three numbers are
                // drawn, the second and the third both from 13..24.
                r1 = standard::draw(1, 12);
                r2 = standard::draw(13, 24);
                r3 = standard::draw(13, 24);
            } else {
                r1 = read_result(1);
                standard::pause(0.1);
                r2 = read_result(2);
                standard::pause(0.1);
                r3 = read_result(3);
                standard::pause(0.1);
            }
            results_ = new_list({r1.get(), r2.get(), r3.get()});
            started_ = true;
        } else if (result_) {
            // The previous list is within reach of host code (a number in it
            // leads there through gc.get_referrers), so it is read as
            // results[0] and results[1] are: an emptied list raises IndexError.
            Ref newest = Ref::steal(PySequence_GetItem(results_.get(), 0));
            Ref older = Ref::steal(PySequence_GetItem(results_.get(), 1));
            results_ = new_list({result_.get(), newest.get(), older.get()});
        }
        // Before any number was read since the first phase, the previous
        // three numbers stand as they are.
    }

    bool is_instant_roulette() const {
        Ref equal = Ref::steal(PyObject_RichCompare(a_.table, m_.texts.instant_roulette, Py_EQ));
        return pycore::truth(equal.get());
    }

    Ref read_result(long n) {
        Ref back = integer(n);
        return host::result_check(a_.casino, a_.table, back.get());
    }

    void place(PyObject* breakdown, const selection::Selection& click_at_best) {
        place_chips(
            breakdown,
            [&](PyObject* chip_value) {
                Ref balance = books_.balance.object();
                Ref initial_balance = books_.initial_balance.object();
                host::click_at_base_unit(a_.casino, a_.table, a_.currency, chip_value, balance.get(),
                                         initial_balance.get(), a_.version);
            },
            [&] {
                click_at_best(results_.get(), Py_False);
                standard::pause(0.01);
            });
    }

    // Once betting closed and reopened, the spin is over: read its number
    // and settle it against the last betting phase's dozen and column.
    void result_phase() {
        if (!pycore::truth(host::bet_time_closed(a_.casino, a_.table).get())) return;
        standard::pause(0.5);
        if (!pycore::truth(host::can_I_bet(a_.casino, a_.table).get())) return;
        spin_ += 1;
        standard::pause(0.5);
        result_ = read_result(1);
        // A number read before the first betting phase has nothing staked
        // on it: it is only remembered.
        if (!best_dozen_) return;
        settle(
            cents_, books_.balance, progression_, Amount::of(a_.base_unit), HostMultipliers{},
            [&] { return contains(best_dozen_.get(), result_.get()); },
            [&] { return contains(best_column_.get(), result_.get()); });
    }

    // One point of the chart series: the spins read so far, the balance now.
    void add_point() {
        Ref x = integer(spin_ - 1);
        append(spins_.get(), x.get());
        Ref y = books_.balance.object();
        append(balances_.get(), y.get());
    }

    void close() {
        add_point();
        if (live_) {
            Ref zero = integer(0);
            host::update_graph(chart_.get(), m_.texts.strategy_name, spins_.get(), balances_.get(), zero.get());
            host::keep_alive(chart_.get());
        }
        report(SessionRecord{a_.casino, a_.table, a_.currency, a_.base_unit, a_.to_addr, start_time_.get(),
                             spins_.get(), balances_.get(), books_, bet_amount_});
        if (live_) host::run(chart_.get());
    }

    const ModuleState& m_;
    const Cents cents_;
    const Arguments& a_;
    const selection::Selection click_at_best_dozen_;
    const selection::Selection click_at_best_column_;

    Ref start_time_;
    Books books_;
    Amount max_dozen_;
    Progression progression_;
    long long spin_ = 1;  // 1 + the numbers read so far
    bool started_ = false;
    bool live_ = false;
    Ref spins_, balances_;
    Ref chart_;
    Ref results_;
    Ref result_;  // the last number read; empty until one was
    Ref best_dozen_, best_column_;  // empty until the first betting phase
    Stakes stakes_;
    // The last total stake computed; judged as 0 when none ever was.
    Amount bet_amount_ = Amount::integer(0);
};

}  // namespace

Ref Morvane_Strategy(PyObject*, PyObject* args, PyObject* kwargs) {
    static constexpr std::array<const char*, 11> params{"casino",  "table",    "currency",  "base_unit",
                                                        "initial_balance", "goal", "max_loss", "center",
                                                        "to_addr", "version", "liveStats"};
    const auto a = pycore::bind("Morvane_Strategy", params, args, kwargs);
    const Arguments arguments{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]};
    Session(arguments).play();
    return Ref::borrow(Py_None);
}

}  // namespace morvane::strategy
