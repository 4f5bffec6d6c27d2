// The transport task: the thread on which all networking runs. It owns queue 10, takes the
// request events that the communicator posts there, and answers on the requester's queue.
// The shell starts zdi_TransportTask once with zdd_TaskCreate and ends it with
// E_TR_SHUTDOWN_REQ_EVENT (959).
#pragma once

#include <cstdint>

#include "zdd_queue.h"

struct TrContext;

// The thread procedure: creates queue 10, initialises, loops until 959 or a receive failure,
// then destroys the queue and releases everything.
void zdi_TransportTask();

// Makes the context (settings from the product configuration, the pool, the data connection).
int32_t zdi_TransportInitialize(TrContext** outContext);
int32_t zdi_TransportDeInitialize(TrContext* context);
// Dispatches one event to its handler and frees its payload.
void zdi_TransportHandleRequestEvent(zdd_Event* event, TrContext* context);
