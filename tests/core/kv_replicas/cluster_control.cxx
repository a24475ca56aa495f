// The control client of the key-value session tests, built into this suite as well.
#include "../kv_session/cluster_control.cxx"
