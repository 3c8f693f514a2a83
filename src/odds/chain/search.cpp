#include "odds/chain/search.hpp"

#include "odds/pace.hpp"

namespace morvane::odds {

namespace {

// What a solve holds per state at the least: the visits of every state and
// the iteration's share (17 to 25 bytes on the plans measured; state by
// state, over 200).
constexpr std::uint64_t kLeastBytesPerState = 16;

// The ways of a band's moves: which cells each keeps in play, and where
// the balance lands.
std::vector<Found::Way> see_ways(const Rule& rule, Cells& cells) {
    std::vector<Found::Way> ways;
    for (int k = 0; k < rule.moves; ++k) {
        const Move& m = rule.move[k];
        Found::Way w{};
        w.to = kNotYet;
        w.on_grid = m.offset % cells.grid == 0;
        if (w.on_grid) {
            // On the grid the bounds' cells decide, as in the state-by-state build.
            w.shift = m.offset / cells.grid;
            w.in_low = cells.play_low - w.shift;
            w.in_high = w.reached_from = cells.play_high - w.shift;
        } else {
            // Off it the rules do (and a balance in play there is off the grid).
            w.in_low = cells.first([&] { return cells.view.floor() <= cells.view.balance; }, m.offset);
            w.in_high = w.reached_from = cells.first([&] { return cells.view.reached_target(); }, m.offset);
        }
        ways.push_back(w);
    }
    return ways;
}

class Search {
public:
    Search(Plan& plan, Cells& cells, const Limits& limits, const Top& top)
        : plan_(plan), cells_(cells), limits_(limits), top_(top), multipliers_(plan.multipliers()) {}

    Built<Searched> run(std::int64_t start_cell) {
        inside(start_cell, start_cell + 1);
        visit(band_of(0, 0), start_cell, start_cell + 1);
        // The search touches no Python object: it runs without the GIL, taken
        // back for a band's rule (the money rules) and a refusal.
        const Pace::Released unlocked;
        std::vector<Run> runs;
        for (std::size_t next = 0; next < queue_.size(); ++next) {
            Pace::at(Stage::Build, static_cast<double>(next) / static_cast<double>(queue_.size()));
            // The bands handled leave the queue once they are half of it.
            if (next > 4096 && 2 * next > queue_.size()) {
                queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(next));
                next = 0;
            }
            const std::int32_t b = queue_[next];
            // Every cell the band has newly reached, as the fewest runs.
            runs.swap(pending_[static_cast<std::size_t>(b)]);
            pending_[static_cast<std::size_t>(b)].clear();
            std::sort(runs.begin(), runs.end(), [](const Run& x, const Run& y) { return x.low < y.low; });
            std::size_t merged = 0;
            for (const Run& run : runs) {
                if (merged > 0 && runs[merged - 1].high == run.low) {
                    runs[merged - 1].high = run.high;
                } else {
                    runs[merged++] = run;
                }
            }
            runs.resize(merged);
            if (!out_.bands[static_cast<std::size_t>(b)].made) {
                std::optional<Unbuilt> unbuilt;
                Pace::with_gil([&] { unbuilt = make(b); });
                if (unbuilt) return *unbuilt;
            }
            for (const Run& run : runs) {
                Pace::step(16 + run.high - run.low);
                if (const auto unbuilt = play(b, run)) return *unbuilt;
            }
        }
        if (out_.states > limits_.max_states) {
            Pace::with_gil([&] { refuse_states(plan_, limits_, out_.states, true); });
        }
        return std::move(out_);
    }

private:
    // A run of cells [low, high) of a band.
    struct Run {
        std::int64_t low, high;
    };

    // Its rule, when a band's first state is played; Irregular when the
    // bands cannot hold it.
    std::optional<Unbuilt> make(std::int32_t b) {
        Found& band = out_.bands[static_cast<std::size_t>(b)];
        const std::optional<Rule> rule = make_rule(plan_, cells_, multipliers_, band.step, band.straight_wins);
        if (!rule) return Unbuilt::Irregular;
        band.rule = *rule;
        band.made = true;
        band.ways = see_ways(band.rule, cells_);
        return std::nullopt;
    }

    // One round from a run of newly reached cells of band `band`: the
    // states it leads to in play are reached, a run of cells for each way.
    std::optional<Unbuilt> play(std::int32_t band, const Run& piece) {
        const auto b = static_cast<std::size_t>(band);
        const std::int64_t playable = std::max(piece.low, out_.bands[b].rule.playable_from);
        for (std::size_t k = 0; k < out_.bands[b].ways.size(); ++k) {
            const Found::Way w = out_.bands[b].ways[k];
            const std::int64_t low = std::max(playable, w.in_low), high = std::min(piece.high, w.in_high);
            if (low >= high) continue;
            if (!w.on_grid) return Unbuilt::OffGrid;
            std::int32_t to = w.to;
            if (to == kNotYet) {
                const Move m = out_.bands[b].rule.move[k];
                const std::int64_t from = out_.bands[b].step, landing = top_.land(from, m.step);
                to = landing < 0 ? kAbove : band_of(landing, m.straight_wins);  // the bands may grow
                out_.bands[b].ways[k].to = to;
                out_.bands[b].ways[k].climbs = top_.climbs(from, m.step);
            }
            out_.climbs = out_.climbs || out_.bands[b].ways[k].climbs;
            if (to == kAbove) continue;
            inside(low + w.shift, high + w.shift);
            visit(to, low + w.shift, high + w.shift);
        }
        return std::nullopt;
    }

    // The band of a step and class, created on first sight; steps are
    // reached one above another.
    std::int32_t band_of(std::int64_t step, std::int64_t sw) {
        if (static_cast<std::int64_t>(slot_.size()) <= step * 4 + sw) slot_.resize(static_cast<std::size_t>(step + 1) * 4, -1);
        std::int32_t& id = slot_[static_cast<std::size_t>(step * 4 + sw)];
        if (id < 0) {
            // Its bitmap spans the whole balance range.
            bitmaps_ += Reached::bytes(cells_.count);
            if (!limits_.fits(bitmaps_)) {
                Pace::with_gil([&] { refuse_span(plan_, limits_, bitmaps_, out_.states, cells_.count); });
            }
            id = static_cast<std::int32_t>(out_.bands.size());
            out_.bands.emplace_back(step, sw, cells_.count);
            pending_.emplace_back();
        }
        return id;
    }

    // Cells [low, high) of a band reached: those new wait for the band's
    // turn in the queue, so that they are played as few long runs.
    void visit(std::int32_t band, std::int64_t low, std::int64_t high) {
        std::vector<Run>& pending = pending_[static_cast<std::size_t>(band)];
        const bool idle = pending.empty();
        out_.bands[static_cast<std::size_t>(band)].reached.add(low, high, [&](std::int64_t a, std::int64_t z) {
            pending.push_back(Run{a, z});
            out_.states += z - a;
        });
        if (idle && !pending.empty()) queue_.push_back(band);
        if (out_.states > limits_.counting_limit()) {
            Pace::with_gil([&] { refuse_states(plan_, limits_, out_.states, false); });
        }
        const std::uint64_t needed = bitmaps_ + kLeastBytesPerState * static_cast<std::uint64_t>(out_.states);
        if (!limits_.fits(needed)) {
            Pace::with_gil([&] { refuse_memory(plan_, limits_, needed, out_.states, false, "solving them"); });
        }
    }

    void inside(std::int64_t low, std::int64_t high) const {
        if (low < 0 || high > cells_.count) {
            Pace::with_gil([] { pycore::raise(PyExc_RuntimeError, "a state in play fell outside the state space"); });
        }
    }

    Plan& plan_;
    Cells& cells_;
    const Limits& limits_;
    const Top top_;
    const AskedMultipliers multipliers_;
    Searched out_;
    std::vector<std::int32_t> slot_;  // step * 4 + class -> index in out_.bands
    std::vector<std::vector<Run>> pending_;  // per band: cells reached, not yet played
    std::vector<std::int32_t> queue_;          // bands with pending cells (those before the one in hand are done)
    std::uint64_t bitmaps_ = 0;
};

}  // namespace

Built<Searched> search(Plan& plan, Cells& cells, const Limits& limits, const Top& top, std::int64_t start_cell) {
    return Search(plan, cells, limits, top).run(start_cell);
}

}  // namespace morvane::odds
