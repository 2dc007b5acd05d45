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
</TS>
