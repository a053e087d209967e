#include "core/GUI/wins.h"

wins_class wins;
