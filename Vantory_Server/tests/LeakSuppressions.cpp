// libatspi 2.46 keeps one reference too many to a request that its application left unanswered, so each time-out
// strands the library's pending call with its timer and closure; they are libdbus's and libatspi's own, and the
// toolbox tests wait out busy applications on purpose. (The closure's allocation is seen only as far as glib.)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dbus_pending_call_new_unlocked\nleak:_dbus_timeout_new\nleak:libdbus-1.so\nleak:g_malloc0\n";
}
