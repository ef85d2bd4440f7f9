// The precompiled header of the test programs: the libraries' common headers and GoogleTest.
#pragma once
#include "kym_pch.h"
#ifdef __cplusplus
#include <gtest/gtest.h>
#if __has_include(<QTest>)
#include <QTest>
#endif
#endif
