// The subsystem-event listener: the task "smlworker" reads the root's event
// texts from "sys_m_listen/USER" and raises each as a run-control event of
// the same name, so that any task of the domain can wait for it.
//
// A text that holds "ssr:" or "rci:" (a restart or shutdown step) is also
// collected: every task registered on that event when it is raised must
// signal "ssr:ack", and only then is the root told that the domain is done.
// There is no time-out: a registered task that never acknowledges holds the
// listener.
//
// Start-up: sys_m_listen_init in init group 2.  Context: any thread.
#pragma once

#include <cstdint>

// twin: platform/rootdomain/sys_m_listen.h; health/ssevent/sys_m_listen_test.cpp.
inline constexpr char SYS_M_LISTEN_PREFIX[] = "sys_m_listen/";
inline constexpr char SYS_M_LISTEN_NAME[] = "USER";
inline constexpr uint32_t SYS_M_LISTEN_METHOD_READ = 258;
inline constexpr uint32_t SYS_M_LISTEN_METHOD_ACK = 259;
// An event text with its terminator.
inline constexpr uint32_t SYS_M_LISTEN_EVENT_SIZE = 64;
// A listener name of at most 15 characters; the whole path fits 30 bytes.
inline constexpr uint32_t SYS_M_LISTEN_NAME_SIZE = 16;
inline constexpr uint32_t SYS_M_LISTEN_PATH_SIZE = 30;

// The run-control event every collected task signals once it is done.
inline constexpr char SYS_M_LISTEN_ACK_EVENT[] = "ssr:ack";

// Init group 2: starts the task "smlworker" (a failed start ends the domain).
void sys_m_listen_init();

// Opens "sys_m_listen/<name>".  Returns the handle, or -1 without a driver
// call for a null name, a name of more than 15 characters or a path that
// does not fit 30 bytes; a refused open's negative result otherwise.
int sys_m_listen_open(const char* name);

// Body of "smlworker".  A refused open ends the task alone (status 1): the
// domain goes on without a listener.
void sys_m_listen_task(void* argument);
