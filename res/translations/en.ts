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
</TS>
