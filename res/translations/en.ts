<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>str_already_running</source>
        <translation>TavoraServer is running！</translation>
    </message>
</context>
<context>
    <name>messageBox</name>
    <message>
        <source>str_ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>str_version</source>
        <translation>Version: </translation>
    </message>
    <message>
        <source>str_copyright</source>
        <translation>Copyright © 2026 The TavoraServer developers.</translation>
    </message>
    <message>
        <source>str_company_website</source>
        <translation>Website: </translation>
    </message>
</context>
<context>
    <name>TavoraMessageHandler</name>
    <message>
        <source>str_please_connect_same_net</source>
        <translation>Please ensure your devices are connected to the same network.</translation>
    </message>
    <message>
        <source>str_can_not_find</source>
        <translation>Not Connected</translation>
    </message>
</context>
<context>
    <name>imagePlayer</name>
    <message>
        <source>str_loading</source>
        <translation> Loading... </translation>
    </message>
</context>
<context>
    <name>CircleLoadingProgressBar</name>
    <message>
        <source>str_loading</source>
        <translation>Loading...</translation>
    </message>
</context>
<context>
    <name>UpdateMessageDialog</name>
    <message>
        <source>updateTip</source>
        <translation>Upgrade</translation>
    </message>
    <message>
        <source>Upgrade</source>
        <translation>Upgrade</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Ignore</translation>
    </message>
</context>
<context>
    <name>UpdateProgressDialog</name>
    <message>
        <source>Dialog</source>
        <translation>TavoraServer</translation>
    </message>
    <message>
        <source>Updating</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>DownloadError</source>
        <translation>Download error</translation>
    </message>
    <message>
        <source>CheckingFile</source>
        <translation>Checking file</translation>
    </message>
    <message>
        <source>CheckingFileFailed</source>
        <translation>Check file failed</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>DrawControlSimpleDialog</name>
    <message>
        <source>Save As</source>
        <translation>Save As</translation>
    </message>
    <message>
        <source>%1 Files (*.%2);;All Files (*)</source>
        <translation>%1 Files (*.%2);;All Files (*)</translation>
    </message>
</context>
<context>
    <name>TavoraMain</name>
    <message>
        <source>str_moderate</source>
        <translation>Moderate: </translation>
    </message>
    <message>
        <source>str_room</source>
        <translation>Room</translation>
    </message>
    <message>
        <source>str_moderate_open</source>
        <translation>Anyone who can read the screen can moderate until a moderator password is set.</translation>
    </message>
    <message>
        <source>str_moderate_set</source>
        <translation>Moderator password set.</translation>
    </message>
    <message>
        <source>str_stats_overlay</source>
        <translation>Statistics on screen</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation>TavoraServer</translation>
    </message>
    <message>
        <source>str_network</source>
        <translation>Network: </translation>
    </message>
    <message>
        <source>str_computer_name</source>
        <translation>Name: </translation>
    </message>
    <message>
        <source>str_edit</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>str_password</source>
        <translation>Password: </translation>
    </message>
    <message>
        <source>str_random</source>
        <translation>Random</translation>
    </message>
    <message>
        <source>str_save_dir</source>
        <translation>Upload Directory: </translation>
    </message>
    <message>
        <source>str_open</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>str_set</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>str_auto_boot</source>
        <translation>Auto Start: </translation>
    </message>
    <message>
        <source>str_multiscreen</source>
        <translation>Multi-Screen</translation>
    </message>
    <message>
        <source>str_pizhu</source>
        <translation>Annotation Tool</translation>
    </message>
    <message>
        <source>str_share_browser</source>
        <translation>Share from a browser: %1</translation>
    </message>
    <message>
        <source>str_share_fingerprint</source>
        <translation>Certificate SHA-256: %1</translation>
    </message>
    <message>
        <source>str_wizard</source>
        <translation>User Guide</translation>
    </message>
    <message>
        <source>str_change_name</source>
        <translation>Change Device Name</translation>
    </message>
    <message>
        <source>str_change_password</source>
        <translation>Change Password</translation>
    </message>
    <message>
        <source>str_open_dir</source>
        <translation>Choose the Directory for Uploading</translation>
    </message>
    <message>
        <source>str_about</source>
        <translation>About</translation>
    </message>
    <message>
        <source>str_checkupdate</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>str_exit</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>str_please_connect_same_net</source>
        <translation>Please ensure your devices are connected to the same network.</translation>
    </message>
    <message>
        <source>str_can_not_find</source>
        <translation>Not Connected</translation>
    </message>
</context>
<context>
    <name>WizardWindow</name>
    <message>
        <source>str_guide</source>
        <translation>User Guide</translation>
    </message>
    <message>
        <source>str_install</source>
        <translation>Join</translation>
    </message>
    <message>
        <source>str_website_visite</source>
        <translation>Laptops: open this address in Chromium or Firefox and share a screen, window or tab:</translation>
    </message>
    <message>
        <source>str_san_qr_download</source>
        <translation>Phones and tablets: scan the QR code with the camera:</translation>
    </message>
    <message>
        <source>str_config</source>
        <translation>Config</translation>
    </message>
    <message>
        <source>str_be_in_same_network</source>
        <translation>Please ensure your devices are connected to the same network:</translation>
    </message>
    <message>
        <source>str_enjoy</source>
        <translation>Enjoy</translation>
    </message>
    <message>
        <source>str_click_to_share</source>
        <translation>A teacher moderates from a phone with the QR code on the main window's Moderate line. Choose this room in the page or app:</translation>
    </message>
    <message>
        <source>str_quit</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Unknow</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>str_local_connect</source>
        <translation>Please ensure your devices are connected to the same network.</translation>
    </message>
    <message>
        <source>str_can_not_find</source>
        <translation>Not Connected</translation>
    </message>
    <message>
        <source>str_guide_phone_app</source>
        <translation>Phones and tablets: get the Tavora app from this page (or scan the QR code), then choose this room:</translation>
    </message>
    <message>
        <source>str_guide_qr_share</source>
        <translation>The QR code holds the same address, for a device with a camera:</translation>
    </message>
</context>
<context>
    <name>CustomMessagebox</name>
    <message>
        <source>str_ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>str_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>str_modify_server_name</source>
        <translation>Modify Device Name</translation>
    </message>
</context>
<context>
    <name>SaveFilePlayer</name>
    <message>
        <source>File already exists.</source>
        <translation>File already exists.</translation>
    </message>
    <message>
        <source>downloading</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>finished</source>
        <translation>Completed</translation>
    </message>
    <message>
        <source>%1 was saved but not opened: it could run as a program.</source>
        <translation>%1 was saved but not opened: it could run as a program.</translation>
    </message>
</context>
<context>
    <name>StatsOverlay</name>
    <message>
        <source>str_stats_kind_mirror</source>
        <translation>Mirror</translation>
    </message>
    <message>
        <source>str_stats_kind_browser</source>
        <translation>Browser</translation>
    </message>
    <message>
        <source>str_stats_kind_video</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>str_stats_kind_audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>str_stats_kind_picture</source>
        <translation>Picture</translation>
    </message>
    <message>
        <source>str_stats_fps</source>
        <translation>Frames/s: in %1  decoded %2  shown %3  dropped %4</translation>
    </message>
    <message>
        <source>str_stats_rate</source>
        <translation>Bit rate %1 kbit/s  decode %2 ms</translation>
    </message>
    <message>
        <source>str_stats_latency</source>
        <translation>Arrival to paint: p50 %1 ms  p95 %2 ms</translation>
    </message>
    <message>
        <source>str_stats_audio</source>
        <translation>Sound buffer %1 ms  drop-outs %2</translation>
    </message>
    <message>
        <source>str_stats_age</source>
        <translation>Age %1</translation>
    </message>
</context>
<context>
    <name>FieldRules</name>
    <message>
        <source>str_rule_name</source>
        <translation>%1 of %2 characters</translation>
    </message>
    <message>
        <source>str_rule_name_empty</source>
        <translation>A name needs at least 1 character</translation>
    </message>
    <message>
        <source>str_rule_too_long</source>
        <translation>Too long: %1 of at most %2 characters. Shorten it to save.</translation>
    </message>
    <message>
        <source>str_rule_password</source>
        <translation>%1 of at most %2 letters or digits</translation>
    </message>
    <message>
        <source>str_rule_password_none</source>
        <translation>Empty: senders join without a password. Up to 10 letters or digits.</translation>
    </message>
    <message>
        <source>str_rule_password_char</source>
        <translation>Only letters (a-z, A-Z) and digits: “%1” is not allowed.</translation>
    </message>
</context>
</TS>
