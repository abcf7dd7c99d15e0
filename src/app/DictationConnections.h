#pragma once

class DictationPipeline;
class GlobalKeyMonitor;
class NotificationCenter;

// Connects the pipeline to the key monitor: the recording notifications, and
// Escape, which cancels the dictation at once in the key handler (before
// anything queued behind the key can paste) and then through its
// notification. Main thread.
void connectDictation(DictationPipeline& pipeline, GlobalKeyMonitor& monitor, NotificationCenter& center);
