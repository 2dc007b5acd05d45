<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>QObject</name>
    <message>
        <source>str_already_running</source>
        <translation>TavoraServer 正在執行！</translation>
    </message>
</context>
<context>
    <name>messageBox</name>
    <message>
        <source>str_ok</source>
        <translation>確定</translation>
    </message>
</context>
<context>
    <name>TavoraMessageHandler</name>
    <message>
        <source>str_please_connect_same_net</source>
        <translation>請確保您的裝置連線在同一網路。</translation>
    </message>
    <message>
        <source>str_can_not_find</source>
        <translation>未連線</translation>
    </message>
</context>
<context>
    <name>imagePlayer</name>
    <message>
        <source>str_loading</source>
        <translation> 載入中... </translation>
    </message>
</context>
<context>
    <name>CircleLoadingProgressBar</name>
    <message>
        <source>str_loading</source>
        <translation>載入中...</translation>
    </message>
</context>
</TS>
