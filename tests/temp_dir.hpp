#pragma once
// Moved to support/; kept while a test still includes it by this name.
#include "support/temp_dir.hpp"
