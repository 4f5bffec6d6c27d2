// The display-engine double of the engine's unit tests, for the engine's peer tests.
#include "../../engine/support/de_double.cpp"
