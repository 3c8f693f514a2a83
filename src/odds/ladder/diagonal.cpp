#include "odds/ladder/diagonal.hpp"

#include "odds/ladder/ladder.hpp"
#include "odds/ladder/ladder_solve.hpp"
#include "odds/pace.hpp"
#include "rules/endless.hpp"

namespace morvane::odds {

namespace {

// Solves the ladder without the interpreter's lock: the Pace takes it back
// now and then for the signal handlers and the progress callback.
LadderSolution solve_unlocked(const Ladder& ladder) {
    const Pace::Released unlocked;
    return solve_ladder(ladder);
}

// A plan over before its first round, as exact_odds gives it.
Solution over_at_once(const Books& books) {
    Solution done;
    done.converged = true;
    done.win = books.reached_target() ? 1.0 : 0.0;
    done.final_balance = value_of(books.balance);
    return done;
}

}  // namespace

std::vector<DiagonalFigures> solve_diagonal(const Cents& cents, const Refusals& refusals, PyObject* base_unit,
                                            PyObject* initial_balance, const std::vector<PyObject*>& goals,
                                            const std::vector<PyObject*>& max_losses, PyObject* dozen,
                                            PyObject* column, std::int64_t max_states) {
    const std::size_t count = goals.size();
    std::vector<DiagonalFigures> out(count);
    if (count == 0) return out;
    // The first plan asks the progressions for all: only its books change.
    Plan plan(cents, refusals, base_unit, initial_balance, goals[0], max_losses[0], dozen, column);
    std::vector<Books> books;
    std::vector<std::int64_t> loss_cents;
    std::vector<std::size_t> left;
    std::optional<std::int64_t> span;
    for (std::size_t i = 0; i < count; ++i) {
        Pace::at(Stage::Build, static_cast<double>(i) / static_cast<double>(count));
        Plan own(cents, refusals, base_unit, initial_balance, goals[i], max_losses[i], dozen, column);
        books.push_back(own.books.copy());
        const std::int64_t loss = own.cents_or_refuse(own.books.max_loss, "max_loss");
        loss_cents.push_back(loss);
        if (!own.books.in_play()) {
            out[i].solution = over_at_once(own.books);
            continue;
        }
        // The rule exact_odds refuses such a plan by (the first plan asks the steps).
        if (plan.never_ends(own.books)) {
            rules::endless::refuse(refusals.never_ends, base_unit, initial_balance, goals[i], max_losses[i],
                                   own.books.balance);
        }
        const std::int64_t sum = own.cents_or_refuse(own.books.goal, "goal") + loss;
        if (span && *span != sum) {
            pycore::raise(refusals.refused, "the goals and loss limits of a diagonal must add up to the same amount");
        }
        span = sum;
        left.push_back(i);
    }
    // One ladder per class of starts on its grid: the first plan left is the
    // ladder's, the others enter it where their floor meets its floor.
    while (!left.empty()) {
        const std::size_t first = left.front();
        plan.books = books[first].copy();
        const std::optional<Ladder> ladder = build_ladder(plan, max_states);
        if (!ladder) break;  // some move depends on the balance: each plan on its own
        std::vector<std::pair<std::size_t, std::int64_t>> covered;  // (plan, cell)
        std::vector<std::size_t> later;
        for (const std::size_t i : left) {
            const std::int64_t shift = loss_cents[first] - loss_cents[i];
            if (shift % ladder->grid != 0) {
                later.push_back(i);
                continue;
            }
            const std::int64_t start = plan.origin - shift;
            if (enters_at(*ladder, plan, books[i], plan.origin, start)) {
                covered.emplace_back(i, (start - ladder->first_cents) / ladder->grid);
            }
        }
        const LadderSolution solved = solve_unlocked(*ladder);
        // Figures no solve stands behind are not given: those plans are left
        // to exact_odds, which solves each on its own or refuses it.
        if (!solved.converged) covered.clear();
        for (const auto& [i, cell] : covered) {
            Solution s;
            const auto c = static_cast<std::size_t>(cell);
            s.win = solved.win[c];
            s.rounds = solved.rounds[c];
            s.final_balance = value_of(books[i].balance) + solved.gain[c] / 100.0;
            s.residual = solved.residual;
            s.iterations = solved.iterations;
            s.converged = solved.converged;
            out[i] = DiagonalFigures{s, static_cast<std::size_t>(ladder->states), ladder->grid};
        }
        left = std::move(later);
    }
    return out;
}

}  // namespace morvane::odds
