<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ZHScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>硬件图像处理</translation>
    </message>
    <message>
        <source>Set scanner to low power now</source>
        <translation>立即将扫描仪切换到低功耗模式</translation>
    </message>
    <message>
        <source>Wake scanner from low power now</source>
        <translation>立即将扫描仪从低功耗模式唤醒</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>发生错误</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>未与设备连接</translation>
    </message>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>只有从 Windows 控制面板打开扫描仪属性窗口时才能更改此选项</translation>
    </message>
    <message>
        <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
        <translation>如果扫描仪的固件版本已过期，请单击此按钮更新扫描仪</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>无法调整此值</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>无法设置此值</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>无法重置此值</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>从不</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
        <translation>输入扫描仪进入睡眠模式前等待的分钟数</translation>
    </message>
    <message>
        <source>Save any changes in the sleep mode field</source>
        <translation>保存睡眠模式字段中的更改</translation>
    </message>
    <message>
        <source>Reset to the default sleep mode timeout</source>
        <translation>恢复默认的睡眠模式超时</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>输入扫描仪自动关机前等待的分钟数</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>保存关机字段中的更改</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>恢复默认的关机超时</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>更换滚轮后将扫描计数重置为 0</translation>
    </message>
    <message>
        <source>Reset the scan count to zero</source>
        <translation>将扫描计数重置为零</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
        <translation>清洁滚轮后将扫描计数重置为 0</translation>
    </message>
    <message>
        <source>Display a notification when it is time to clean or replace the rollers</source>
        <translation>需要清洁或更换滚轮时显示通知</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter</source>
        <translation>您需要管理员权限才能重置此计数器</translation>
    </message>
    <message>
        <source>You need administrative privileges to update scanner firmware</source>
        <translation>您需要管理员权限才能更新扫描仪固件</translation>
    </message>
    <message>
        <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>更换滚轮后，请单击“%1”计数器旁边的重置按钮，将滚轮扫描计数重置为 0。单击重置按钮后，将不再显示此消息。</translation>
    </message>
    <message>
        <source>The rollers need to be cleaned</source>
        <translation>需要清洁滚轮</translation>
    </message>
    <message>
        <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>清洁滚轮后，请单击“%1”计数器旁边的重置按钮，将滚轮扫描计数重置为 0。单击重置按钮后，将不再显示此消息。</translation>
    </message>
    <message>
        <source>The rollers need to be replaced</source>
        <translation>需要更换滚轮</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>扫描仪正被其他应用程序使用。</translation>
    </message>
</context>
<context>
    <name>ZHScannerQTModuleConfigPanel</name>
    <message>
        <source>Firmware version:</source>
        <translation>固件版本：</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>序列号：</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>LLD 版本：</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>驱动程序版本：</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>首次扫描日期：</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>电源设置</translation>
    </message>
    <message>
        <source>&amp;Sleep mode:</source>
        <translation>睡眠模式(&amp;S)：</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> 分钟</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>关机(&amp;P)：</translation>
    </message>
    <message>
        <source>&amp;USB off:</source>
        <translation>USB 关闭(&amp;U)：</translation>
    </message>
    <message>
        <source>Turn lamp o&amp;ff</source>
        <translation>关闭灯管(&amp;F)</translation>
    </message>
    <message>
        <source>Turn lamp o&amp;n</source>
        <translation>打开灯管(&amp;N)</translation>
    </message>
    <message>
        <source>Reset device</source>
        <translation>重置设备</translation>
    </message>
    <message>
        <source>Friction roller count:</source>
        <translation>摩擦滚轮计数：</translation>
    </message>
    <message>
        <source>Feed roller count:</source>
        <translation>进纸滚轮计数：</translation>
    </message>
    <message>
        <source>Count since last cleaned:</source>
        <translation>上次清洁后的计数：</translation>
    </message>
    <message>
        <source>Total number of pages scanned:</source>
        <translation>扫描页面总数：</translation>
    </message>
    <message>
        <source>From ADF (simplex):</source>
        <translation>来自 ADF（单面）：</translation>
    </message>
    <message>
        <source>From ADF (duplex):</source>
        <translation>来自 ADF（双面）：</translation>
    </message>
    <message>
        <source>Jam:</source>
        <translation>卡纸：</translation>
    </message>
    <message>
        <source>Multifeed:</source>
        <translation>多页进纸：</translation>
    </message>
    <message>
        <source>&amp;Show maintenance reminders</source>
        <translation>显示维护提醒(&amp;S)</translation>
    </message>
    <message>
        <source>Check for &amp;firmware update</source>
        <translation>检查固件更新(&amp;F)</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
</context>
<context>
    <name>ZHScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>选中以在硬件图像处理中启用此选项</translation>
    </message>
    <message>
        <source>Reduce moiré</source>
        <translation>减少莫尔纹</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>裁剪到原稿并校正倾斜</translation>
    </message>
    <message>
        <source>Rotate image</source>
        <translation>旋转图像</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>跳过空白页</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>滤镜</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>降低位深度</translation>
    </message>
</context>
</TS>
