#include "corvane/BString.h"
