/*
 * Numbers that tie the dialog templates, the string and message tables and the window procedures
 * together. A template gives a control its id, and code then finds the control by it or recognises
 * its commands and notifications. The dialog procedures take that id from the message with
 * SHORT1FROMMP, so a control id has to fit in 16 bits. Ids need to differ only among things looked
 * up together: the main dialog and the icon are both 1.
 */
#pragma once

// Resource and control ids.

// Dialog templates, icon.
constexpr unsigned DLG_MAIN = 1;
constexpr unsigned DLG_SETTINGS = 2000;
constexpr unsigned DLG_ABOUT = 3000;
constexpr unsigned ID_ICON = 1;

// Strings and messages.
constexpr unsigned IDS_TITLE = 200;
constexpr unsigned IDS_SWITCH_TITLE = 201;
constexpr unsigned IDS_MIC = 202;
constexpr unsigned IDS_MIX = 203;
constexpr unsigned IDM_INIT_FAILED = 320;
constexpr unsigned IDM_CREATE_FAILED = 321;
constexpr unsigned IDM_NO_PORT_ACCESS = 322;
constexpr unsigned IDM_CARD_GONE = 323;

// Main window.
constexpr unsigned ID_DAC_LEFT = 1001;
constexpr unsigned ID_DAC_RIGHT = 1002;
constexpr unsigned ID_SETTINGS = 1003;
constexpr unsigned ID_EXIT = 1004;
constexpr unsigned ID_DAC_LEFT_ON = 1005;
constexpr unsigned ID_DAC_RIGHT_ON = 1006;
constexpr unsigned ID_DAC_BOTH = 1007;
constexpr unsigned ID_DAC_LOCK = 1008;
constexpr unsigned ID_ADC_LEFT = 1009;
constexpr unsigned ID_ADC_RIGHT = 1010;
constexpr unsigned ID_ADC_LEFT_BOOST = 1011;
constexpr unsigned ID_ADC_RIGHT_BOOST = 1012;
constexpr unsigned ID_ADC_LOCK = 1013;
constexpr unsigned ID_ADC_BOTH = 1014;
constexpr unsigned ID_ADC_LEFT_SOURCE = 1015;
constexpr unsigned ID_ADC_RIGHT_SOURCE = 1016;
// The four input names live as the texts of these group boxes: LoadProfile fills them, the
// Settings dialog copies them in and out, and saving reads them back, skipping an empty one.
constexpr unsigned ID_AUX1_LABEL = 1019;
constexpr unsigned ID_AUX2_LABEL = 1020;
constexpr unsigned ID_LINE_LABEL = 1021;
constexpr unsigned ID_MONO_LABEL = 1022;
constexpr unsigned ID_AUX1_LEFT = 1023;
constexpr unsigned ID_AUX1_RIGHT = 1024;
constexpr unsigned ID_AUX1_LEFT_ON = 1025;
constexpr unsigned ID_AUX1_RIGHT_ON = 1026;
constexpr unsigned ID_AUX1_BOTH = 1027;
constexpr unsigned ID_AUX1_LOCK = 1028;
constexpr unsigned ID_AUX2_LEFT = 1029;
constexpr unsigned ID_AUX2_RIGHT = 1030;
constexpr unsigned ID_AUX2_LEFT_ON = 1031;
constexpr unsigned ID_AUX2_RIGHT_ON = 1032;
constexpr unsigned ID_AUX2_BOTH = 1033;
constexpr unsigned ID_AUX2_LOCK = 1034;
constexpr unsigned ID_LINE_LEFT = 1035;
constexpr unsigned ID_LINE_RIGHT = 1036;
constexpr unsigned ID_LINE_LEFT_ON = 1037;
constexpr unsigned ID_LINE_RIGHT_ON = 1038;
constexpr unsigned ID_LINE_BOTH = 1039;
constexpr unsigned ID_LINE_LOCK = 1040;
constexpr unsigned ID_LOOP_ON = 1041;
constexpr unsigned ID_LOOP = 1042;
constexpr unsigned ID_MONO = 1043;
constexpr unsigned ID_MONO_BYPASS = 1044;
constexpr unsigned ID_MONO_ON = 1045;
constexpr unsigned ID_MONO_OUT_MUTE = 1046;
constexpr unsigned ID_MONO_LOCK = 1047;
constexpr unsigned ID_LOOP_LOCK = 1048;
constexpr unsigned ID_DAC_LABEL = 1049;
constexpr unsigned ID_ADC_LABEL = 1050;
constexpr unsigned ID_LOOP_LABEL = 1051;
constexpr unsigned ID_ABOUT = 1062;
constexpr unsigned ID_ADC_SOURCE_LABEL = 1063;
constexpr unsigned ID_ADC_BOOST_LABEL = 1064;

// Settings dialog.
constexpr unsigned ID_BASE_PORT = 2001;
// Used by both the Settings and the About template. In Settings it is enabled only while the port
// field's low 16 bits are nonzero: "216" enables it, "10000" (hex) masks to 0 and does not.
constexpr unsigned ID_OK = 2002;
// Escape's command carries a different id, so it does not match this one and Settings stays open.
constexpr unsigned ID_CANCEL = 2003;
constexpr unsigned ID_LINE_NAME = 2004;
constexpr unsigned ID_AUX1_NAME = 2005;
constexpr unsigned ID_AUX2_NAME = 2006;
constexpr unsigned ID_MONO_NAME = 2007;
constexpr unsigned ID_LOCK_RATE = 2008;
constexpr unsigned ID_RESTORE_STATE = 2009;

// About dialog.
constexpr unsigned ID_ABOUT_TITLE = 3001;
constexpr unsigned ID_ABOUT_CREDIT = 3002;
