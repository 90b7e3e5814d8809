#include "stick/packet/Packet.h"
