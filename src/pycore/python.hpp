// Single place that includes the CPython headers, so every translation unit
// sees the same configuration.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>
