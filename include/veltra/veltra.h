/// @file veltra.h
/// @brief Everything a program needs to embed the engine: include this one header.
#pragma once

#include "veltra/database.h"
#include "veltra/error.h"
#include "veltra/error_codes.h"
#include "veltra/export.h"
#include "veltra/sql_text.h"
#include "veltra/statement.h"
#include "veltra/transaction.h"
#include "veltra/types.h"
#include "veltra/version.h"
