// The fake operating system behind the event system's unit tests.
#include "fake_input_os.h"

#include <cstdio>

// Shared record of the fakes below: the calls log, the posted-message queue, pressed keys, client
// sizes, init count and extra info; install_fake_input_os resets it to defaults.
Fake_Input_OS g_fake_os;

namespace {

// The table in force before install_fake_input_os, put back by restore_input_os, so the two calls
// go in pairs around each test.
Input_Os g_saved_os;

// The handle's numeric value in decimal, so test_window(7) appears in the log as "7".
std::string window_text(Window_Type window) { return std::to_string((u64)(uintptr_t)window); }

// Logs the message number in hex (message 0x10 logs "DefWindowProcW 0x10") and answers
// FAKE_DEFAULT_RESULT, so a test can tell the default procedure was reached.
Message_Result fake_def_window_proc(Window_Type window, u32 message, Message_Word w_param, Message_Long l_param) {
    char text[64];
    snprintf(text, sizeof(text), "DefWindowProcW 0x%X", message);
    g_fake_os.calls.push_back(text);
    return FAKE_DEFAULT_RESULT;
}

// A window with no entry in client_sizes gets a value-initialised Client_Size.
Client_Size fake_get_client_size(Window_Type window) {
    auto found = g_fake_os.client_sizes.find(window);
    return found == g_fake_os.client_sizes.end() ? Client_Size{} : found->second;
}

void fake_validate_rect(Window_Type window) { g_fake_os.calls.push_back("ValidateRect " + window_text(window)); }
void fake_set_capture(Window_Type window) { g_fake_os.calls.push_back("SetCapture " + window_text(window)); }
void fake_release_capture() { g_fake_os.calls.push_back("ReleaseCapture"); }
s64 fake_get_message_extra_info() { return g_fake_os.message_extra_info; }

void fake_set_window_pos(Window_Type window, s64 insert_after, s32 x, s32 y, s32 width, s32 height, u32 flags) {
    char text[128];
    snprintf(text, sizeof(text), "SetWindowPos %lld %d %d %d %d 0x%X", (long long)insert_after, x, y, width, height, flags);
    g_fake_os.calls.push_back(text);
}

// A key counts as down only while its code is in keys_down.
bool fake_async_key_down(u32 virtual_key) { return g_fake_os.keys_down.count(virtual_key) != 0; }

// The queue is swapped out before delivery: messages posted while window_proc runs land in the
// fresh queue and wait for the next pump instead of growing the vector being walked.
void fake_pump_messages() {
    std::vector<Fake_Message> queue;
    queue.swap(g_fake_os.queue);
    for (const Fake_Message &m : queue) window_proc(m.window, m.message, m.w_param, m.l_param);
}

void fake_init_input_system() { g_fake_os.init_count++; }

void fake_process_raw_input(Message_Long handle) { g_fake_os.calls.push_back("process_raw_input " + std::to_string(handle)); }

}  // namespace

// Saves the live table, then builds one from a value-initialised Input_Os, so entries not assigned
// here stay empty.
void install_fake_input_os() {
    g_saved_os = g_input_os;
    g_fake_os = {};
    Input_Os fake = {};
    fake.def_window_proc = fake_def_window_proc;
    fake.get_client_size = fake_get_client_size;
    fake.validate_rect = fake_validate_rect;
    fake.set_capture = fake_set_capture;
    fake.release_capture = fake_release_capture;
    fake.get_message_extra_info = fake_get_message_extra_info;
    fake.set_window_pos = fake_set_window_pos;
    fake.async_key_down = fake_async_key_down;
    fake.pump_messages = fake_pump_messages;
    fake.init_input_system = fake_init_input_system;
    fake.process_raw_input = fake_process_raw_input;
    g_input_os = fake;
    // Input state and key-name tables are rebuilt so no earlier test leaks in and describe can
    // name keys.
    g_input = Input_State{};
    init_key_code_tables();
}

// g_fake_os is left as it is, so a test can still read its record after restoring.
void restore_input_os() {
    g_input_os = g_saved_os;
    g_input = Input_State{};
}

// The id is the handle value itself; id 0 gives a null handle.
Window_Type test_window(u64 id) { return (Window_Type)(uintptr_t)id; }

// Turns an event into one line, e.g. an unnamed key code pressed with no modifiers reads "KEYBOARD
// down <number> s0 c0 a0".
std::string describe(const Input_Event &event) {
    switch (event.type) {
    case KEYBOARD: {
        String name = key_code_name(event.key_code);
        std::string text = std::string("KEYBOARD ") + (event.pressed ? "down " : "up ") +
                           (name.empty() ? std::to_string((u32)event.key_code) : std::string(name.view()));
        text += event.modifiers.shift_pressed ? " s1" : " s0";
        text += event.modifiers.ctrl_pressed ? " c1" : " c0";
        text += event.modifiers.alt_pressed ? " a1" : " a0";
        if (event.modifiers.cmd_meta_pressed) text += " meta";
        if (event.repeat) text += " repeat";
        // Keyboard events must leave the character and wheel fields zero; anything else is flagged
        // in the text.
        if (event.character || event.wheel_step || event.wheel_delta) text += " (stray fields)";
        return text;
    }
    case TEXT_INPUT:
        return "TEXT " + std::to_string(event.character);
    case MOUSE_WHEEL:
        // Step 120 is left out: delta -240 with step 120 reads "WHEEL -240", with step 60 "WHEEL
        // -240 step 60".
        return "WHEEL " + std::to_string(event.wheel_delta) + (event.wheel_step == 120 ? "" : " step " + std::to_string(event.wheel_step));
    case QUIT:
        return "QUIT";
    }
    // Types not handled above print as their number.
    return "type " + std::to_string((u32)event.type);
}

std::vector<std::string> describe_frame() {
    std::vector<std::string> result;
    for (const Input_Event &event : frame_events) result.push_back(describe(event));
    return result;
}

// Delivers at once and returns window_proc's result, whereas post only queues until
// fake_pump_messages runs.
Message_Result send(u32 message, Message_Word w_param, Message_Long l_param, Window_Type window) {
    return window_proc(window, message, w_param, l_param);
}

void post(u32 message, Message_Word w_param, Message_Long l_param, Window_Type window) {
    g_fake_os.queue.push_back({window, message, w_param, l_param});
}
