#include "strategy/evaluation/spin.hpp"

#include "pycore/call.hpp"
#include "pycore/values.hpp"
#include "strategy/module/state.hpp"

#include <cstring>
#include <utility>

namespace morvane::strategy {

using pycore::Ref;

namespace {

// ---------------------------------------------------------------------------
// The interpreter's Mersenne Twister, stepped in place.

// Instance layout of the interpreter's _random.Random, private to CPython:
// relied on only for the versions it was checked for (spin.hpp), with the
// GIL, and checked against the generator's own getstate() before the fast
// path is trusted.
constexpr bool checked_version(unsigned long major_minor) {
    return major_minor >= kGeneratorLayoutFirst && major_minor <= kGeneratorLayoutLast;
}
#ifdef Py_GIL_DISABLED
constexpr bool kKnownLayout = false;
#else
constexpr bool kKnownLayout = checked_version(PY_VERSION_HEX >> 16);
#endif

struct TwisterObject {
    PyObject ob_base;
    int index;
    std::uint32_t state[624];
};

constexpr int kN = 624;
constexpr int kM = 397;

// genrand_uint32 of MT19937, as the interpreter's generator computes it.
std::uint32_t next_word(TwisterObject& t) noexcept {
    constexpr std::uint32_t matrix_a = 0x9908b0dfU, upper = 0x80000000U, lower = 0x7fffffffU;
    std::uint32_t* mt = t.state;
    auto twist = [&](int kk, int next, int far) {
        const std::uint32_t y = (mt[kk] & upper) | (mt[next] & lower);
        mt[kk] = mt[far] ^ (y >> 1) ^ ((y & 1U) ? matrix_a : 0U);
    };
    if (t.index >= kN) {
        int kk = 0;
        for (; kk < kN - kM; ++kk) twist(kk, kk + 1, kk + kM);
        for (; kk < kN - 1; ++kk) twist(kk, kk + 1, kk + (kM - kN));
        twist(kN - 1, 0, kM - 1);
        t.index = 0;
    }
    std::uint32_t y = mt[t.index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
}

// randint(0, 36) = randrange(0, 37) = _randbelow(37): getrandbits(6), that is
// the top 6 bits of one word, drawn again while it is 37 or more.
std::int64_t stock_randint_0_36(TwisterObject& t) noexcept {
    std::uint32_t r = next_word(t) >> 26;
    while (r >= 37) r = next_word(t) >> 26;
    return r;
}

// ---------------------------------------------------------------------------
// Recognising the stock arrangement: `random` is a plain module whose
// `randint` is the bound method of a generator of the standard class, whose
// behaviour nobody has replaced.

bool is_stock_function(PyObject* fn, const char* qualname) {
    if (fn == nullptr || !PyFunction_Check(fn)) return false;
    const Names& names = module_state().names;
    Ref name = pycore::getattr(fn, names.qualname);
    Ref module = pycore::getattr(fn, names.module_name);
    return PyUnicode_Check(name.get()) && PyUnicode_CompareWithASCIIString(name.get(), qualname) == 0 &&
           PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "random") == 0;
}

// One slot holding a strong reference that is never released at exit (the
// cache lives as long as the process, like the module).
void hold(PyObject*& slot, PyObject* value) noexcept {
    Py_XINCREF(value);
    Py_XSETREF(slot, value);
}

}  // namespace

class StockGenerator {
public:
    // The generator to step for `random.randint(0, 36)`, or nullptr when the
    // spin must be drawn by calling what `random` offers.
    TwisterObject* match(PyObject* random) {
        // Held: examining it drops what was held before, whose finaliser
        // could take it out of the module.
        Ref randint;
        if (PyModule_CheckExact(random)) {
            PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(random), module_state().names.randint);
            if (found == nullptr && PyErr_Occurred()) pycore::raise();
            if (found != nullptr) randint = Ref::borrow(found);
        }
        if (random != module_ || randint.get() != randint_ || !same_class()) examine(random, randint.get());
        if (twister_ == nullptr || shadowed()) return nullptr;
        return twister_;
    }

private:
    enum { kRandint, kRandrange, kRandbelow, kMethods };

    // Cheap per-spin check that the class and its methods are as examined:
    // the type's version tag changes whenever the class or a base changes.
    bool same_class() const noexcept {
        if (type_ == nullptr) return true;
        if (Py_TYPE(instance_) != type_ || !PyType_HasFeature(type_, Py_TPFLAGS_VALID_VERSION_TAG) ||
            type_->tp_version_tag != version_) {
            return false;
        }
        for (int i = 0; i < kMethods; ++i) {
            if (functions_[i] != nullptr && PyFunction_GET_CODE(functions_[i]) != codes_[i]) return false;
        }
        return true;
    }

    // An instance attribute that shadows a method randint goes through. The
    // instance dictionary is looked at once and then watched: a key added to
    // it marks it for a fresh look. Without a watcher it is looked at every time.
    bool shadowed() {
        Ref dict = Ref::steal(PyObject_GenericGetDict(instance_, nullptr));
        if (dict.get() == dict_ && !dict_changed) return false;
        dict_changed = !watch(dict.get());
        const Names& names = module_state().names;
        for (PyObject* name : {names.randrange, names.randbelow, names.getrandbits}) {
            if (PyDict_GetItemWithError(dict.get(), name) != nullptr) {
                dict_changed = true;  // looked at again until the shadow is gone
                return true;
            }
            if (PyErr_Occurred()) pycore::raise();
        }
        return false;
    }

#if PY_VERSION_HEX >= 0x030C0000
    bool watch(PyObject* dict) {
        static const int watcher = [] {
            const int id = PyDict_AddWatcher(on_dict_event);
            if (id < 0) PyErr_Clear();  // all watcher slots taken: look every time
            return id;
        }();
        if (watcher < 0) return false;
        if (dict_ != dict) {
            if (dict_ != nullptr) pycore::check(PyDict_Unwatch(watcher, dict_));
            pycore::check(PyDict_Watch(watcher, dict));
            hold(dict_, dict);
        }
        return true;
    }

    static int on_dict_event(PyDict_WatchEvent event, PyObject*, PyObject*, PyObject*) noexcept {
        if (event == PyDict_EVENT_ADDED || event == PyDict_EVENT_CLONED) dict_changed = true;
        return 0;
    }
#else
    bool watch(PyObject*) { return false; }
#endif
    static inline bool dict_changed = true;

    void examine(PyObject* random, PyObject* randint) {
        hold(module_, random);
        hold(randint_, randint);
        hold(instance_, nullptr);
        for (int i = 0; i < kMethods; ++i) {
            hold(functions_[i], nullptr);
            hold(codes_[i], nullptr);
        }
        type_ = nullptr;
        twister_ = nullptr;
        if (randint == nullptr || !PyMethod_Check(randint)) return;
        hold(instance_, PyMethod_GET_SELF(randint));
        type_ = Py_TYPE(instance_);
        try {
            if (stock(PyMethod_GET_FUNCTION(randint))) twister_ = reinterpret_cast<TwisterObject*>(instance_);
        } catch (const pycore::Error&) {
            // Whatever cannot be examined is simply not taken for stock.
            PyErr_Clear();
        }
        // The verdict, either way, holds until the class changes.
        version_ = type_->tp_version_tag;
    }

    bool stock(PyObject* bound_function) {
        PyTypeObject* type = type_;
        PyTypeObject* base = type->tp_base;
        // A direct subclass of the C generator, with the generic attribute
        // lookup and an instance dictionary: exactly the shape of the
        // standard class.
        if (base == nullptr || std::strcmp(base->tp_name, "_random.Random") != 0 ||
            base->tp_base != &PyBaseObject_Type || type->tp_mro == nullptr || PyTuple_GET_SIZE(type->tp_mro) != 3 ||
            type->tp_getattro != PyObject_GenericGetAttr ||
            (type->tp_dictoffset == 0 && !PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT)) ||
            base->tp_basicsize < static_cast<Py_ssize_t>(sizeof(TwisterObject))) {
            return false;
        }
        PyObject* const cls = reinterpret_cast<PyObject*>(type);
        const Names& names = module_state().names;
        const std::pair<PyObject*, const char*> methods[kMethods] = {
            {names.randint, "Random.randint"},
            {names.randrange, "Random.randrange"},
            {names.randbelow, "Random._randbelow_with_getrandbits"},
        };
        for (int i = 0; i < kMethods; ++i) {
            Ref fn = pycore::getattr(cls, methods[i].first);
            if (!is_stock_function(fn.get(), methods[i].second)) return false;
            hold(functions_[i], fn.get());
            hold(codes_[i], PyFunction_GET_CODE(fn.get()));
        }
        if (functions_[kRandint] != bound_function) return false;
        // getrandbits is the C generator's own.
        Ref ours = pycore::getattr(cls, names.getrandbits);
        Ref c_bits = pycore::getattr(reinterpret_cast<PyObject*>(base), names.getrandbits);
        if (ours.get() != c_bits.get()) return false;
        // The attribute lookups above gave the class a version tag to watch
        // (without one, the class is examined again at every spin).
        return layout_matches(base);
    }

    // The state words and index where we expect them, as getstate() reports.
    bool layout_matches(PyTypeObject* base) const {
        Ref getstate = pycore::getattr(reinterpret_cast<PyObject*>(base), module_state().names.getstate);
        Ref state = pycore::call(getstate.get(), instance_);
        if (!PyTuple_Check(state.get()) || PyTuple_GET_SIZE(state.get()) != kN + 1) return false;
        const auto* t = reinterpret_cast<const TwisterObject*>(instance_);
        for (int i = 0; i <= kN; ++i) {
            const unsigned long long word = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(state.get(), i));
            if (word == static_cast<unsigned long long>(-1) && PyErr_Occurred()) pycore::raise();
            const unsigned long long expected =
                i < kN ? t->state[i] : static_cast<unsigned long long>(static_cast<unsigned int>(t->index));
            if (word != expected) return false;
        }
        return true;
    }

    PyObject* module_ = nullptr;
    PyObject* randint_ = nullptr;
    PyObject* instance_ = nullptr;
    PyTypeObject* type_ = nullptr;  // of instance_, which holds it
    unsigned int version_ = 0;
    PyObject* functions_[kMethods] = {};
    PyObject* codes_[kMethods] = {};
    TwisterObject* twister_ = nullptr;  // instance_ when it is stock
    PyObject* dict_ = nullptr;          // instance_'s dictionary, watched
};

// The interpreter that loads the module, not only the headers it was built
// with, must be one whose generator layout was checked.
bool generator_layout_checked() noexcept { return kKnownLayout && checked_version(Py_Version >> 16); }

// Never destroyed (the module state holds it): it holds references that
// must not be released after the interpreter has gone.
StockGenerator* make_stock_generator() {
    if (!generator_layout_checked()) return nullptr;
    return new StockGenerator;
}

Pocket Pocket::of(Ref value) {
    if (PyLong_CheckExact(value.get())) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
        if (overflow == 0) return number(n);
    }
    return Pocket(0, std::move(value));
}

bool Pocket::in_first_dozen() const {
    if (object_) return pycore::check(PySequence_Contains(module_state().texts.first_dozen.get(), object_.get())) != 0;
    return value_ >= 1 && value_ <= 12;
}

bool Pocket::in_first_column() const {
    if (object_) return pycore::check(PySequence_Contains(module_state().texts.first_column.get(), object_.get())) != 0;
    return value_ >= 1 && value_ <= 34 && value_ % 3 == 1;
}

Pocket draw_pocket() {
    const ModuleState& m = module_state();
    Ref random = m.globals.get(m.names.random);
    if (m.stock_generator != nullptr) {
        if (TwisterObject* twister = m.stock_generator->match(random.get())) {
            return Pocket::number(stock_randint_0_36(*twister));
        }
    }
    Ref randint = pycore::getattr(random.get(), m.names.randint);
    Ref low = pycore::integer(0), high = pycore::integer(36);
    return Pocket::of(pycore::call(randint.get(), low.get(), high.get()));
}

}  // namespace morvane::strategy
