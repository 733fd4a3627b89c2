#include "builder/native_host.h"

#include "platform/posix/script.h"

namespace {

int ShowScriptedBox(void* owner, const char* text, const char* title, unsigned style) {
    PlatformScript& script = Script();
    const int answer = script.on_box ? script.on_box(text, title, style) : SafeAnswer(style);
    script.boxes.push_back(ShownBox{text, title, style, answer, owner});
    return answer;
}

bool PollScript() { return Script().on_poll ? Script().on_poll() : false; }

void SetScriptMeter(unsigned percent) {
    if (Script().on_meter) Script().on_meter(percent);
}

void RefreshScriptMeter() {}

void SetScriptStatus(const char* text) {
    if (Script().on_status) Script().on_status(text);
}

void CountMeterClass(void*) { ++Script().meter_classes_registered; }

int RunScriptedDialog(const char*) { return Script().on_dialog ? Script().on_dialog() : 0; }

// Nobody to ask unless the script answers.
int AskScriptedPassword(int message) {
    return Script().on_password ? Script().on_password(message) : kPasswordNotAsked;
}

constexpr RunHost kNativeHost = {ShowScriptedBox, PollScript,      SetScriptMeter,    RefreshScriptMeter,
                                 SetScriptStatus, CountMeterClass, RunScriptedDialog, AskScriptedPassword};

}  // namespace

const RunHost& NativeRunHost() { return kNativeHost; }

int SafeAnswer(unsigned style) {
    switch (style & 0xF) {
        case kBoxOkCancel:
            return kAnswerCancel;
        case kBoxAbortRetryIgnore:
            return kAnswerAbort;
        case kBoxYesNoCancel:
            return kAnswerNo;
        case kBoxYesNo:
            return kAnswerNo;
        default:
            return kAnswerOk;
    }
}
