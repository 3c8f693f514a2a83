/*
 * Applies the money rules to Amounts: the limit checks only compare, while deduct and credit
 * overwrite the balance they are given.
 */
#include "rules/settlement.hpp"

namespace morvane::rules {

bool breaks_floor(const Books& books, const Amount& total) { return books.balance - total < books.floor(); }

bool over_table_limit(const Stakes& stakes, const Amount& max_dozen) {
    return stakes.dozen > max_dozen || stakes.column > max_dozen;
}

void deduct(const Cents& cents, Amount& balance, const Amount& stake) { balance = cents(balance - stake); }

Amount credit_amount(const Cents& cents, const Amount& base_unit, const Amount& multiplier) {
    // Rounding comes last: 0.125 at multiplier 1 credits 0.38, where three times the rounded stake
    // of 0.12 would give 0.36.
    return cents((Amount::integer(3) * base_unit) * multiplier);
}

void credit(const Cents& cents, Amount& balance, const Amount& base_unit, const Amount& multiplier) {
    balance = cents(balance + credit_amount(cents, base_unit, multiplier));
}

}  // namespace morvane::rules
