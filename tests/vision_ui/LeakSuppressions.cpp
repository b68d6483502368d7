#include "FontconfigLeakSuppression.h"
