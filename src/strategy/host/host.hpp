// What the strategy calls on the host application. Every host function is
// named once here with its argument order; each call fetches the host module
// from Morvane's namespace, looks the function up on it and calls it with
// positional arguments, so a host that rebinds either is honoured.
#pragma once
#include "pycore/ref.hpp"

namespace morvane::strategy::host {

using pycore::Ref;

// Spinwright: the table.
Ref max_bets(PyObject* casino, PyObject* table);
Ref is_light(PyObject* casino, PyObject* table);
Ref mute(PyObject* casino, PyObject* table);
Ref speak_message();
Ref can_I_bet(PyObject* casino, PyObject* table);
Ref bet_time_closed(PyObject* casino, PyObject* table);
Ref result_check(PyObject* casino, PyObject* table, PyObject* n);
Ref find_best_combination(PyObject* casino, PyObject* table, PyObject* currency, PyObject* amount,
                          PyObject* version);
Ref click_at_base_unit(PyObject* casino, PyObject* table, PyObject* currency, PyObject* chip, PyObject* balance,
                       PyObject* initial_balance, PyObject* version);
Ref click_on_twelve(PyObject* casino, PyObject* table, PyObject* dozen);
Ref click_on_column(PyObject* casino, PyObject* table, PyObject* column);
Ref get_dozen(PyObject* dozen);
Ref get_column(PyObject* column);
Ref get_base_units(PyObject* casino, PyObject* table, PyObject* currency);

// Spinwright: the progression.
Ref modified_fibonacci_1(PyObject* step);
Ref modified_fibonacci_2(PyObject* step);

// Spinwright: records and report.
Ref format_time(PyObject* seconds);
Ref save_balance(PyObject* series);
Ref save_data(PyObject* record);
// The eleven report values in order, then the sender as keyword `from_addr`.
Ref send_email(PyObject* const (&values)[11], PyObject* from_addr);

// Trendwick: the live chart.
Ref new_chart(PyObject* title, PyObject* label, PyObject* icon, PyObject* initial_balance);
Ref update_graph(PyObject* chart, PyObject* label, PyObject* xs, PyObject* ys, PyObject* stake);
Ref keep_alive(PyObject* chart);
Ref run(PyObject* chart);

}  // namespace morvane::strategy::host
