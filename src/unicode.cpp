#include "unicode.hpp"
